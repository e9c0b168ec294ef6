#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Whether a WebSocket opening handshake may go on, from its HTTP header alone: the Host must be
// a loopback name (a page whose own name was pointed at 127.0.0.1 is not served), and a
// browser's Origin must be on the allow-list. Pure, so that it is tested and fuzzed on its own.
namespace velorin::serve {

struct OriginPolicy
{
    QStringList allowed;     // origins whose pages may connect: "http://localhost:8000"
    QStringList allowedSend; // those that may also send commands
};

struct HandshakeVerdict
{
    enum Kind { Incomplete, Accepted, Refused } kind = Incomplete;
    bool maySend = false;
    QString origin; // empty for a client that sent none
    QString host;   // as the client sent it
    QString reason; // why it was refused
    // The refusal may be told the page itself (its origin is not allowed, the Host is right):
    // the page's script cannot read an HTTP refusal, only a WebSocket close and its reason.
    bool tellPage = false;
    QString cause;           // and in a word, for counting: "host", "origin" or "handshake"
    bool upgrade = false;    // a WebSocket's opening; otherwise a plain HTTP request
    QByteArray method, path; // of the request line
};

// The header so far (bytes up to the blank line are looked at); Incomplete until it is whole.
HandshakeVerdict checkHandshake(QByteArrayView header, const OriginPolicy &policy);

// An origin as browsers send it, lower case, without a default port or a trailing slash:
// "http://LocalHost:80/" -> "http://localhost". Empty for a text that is no origin.
QString normalizedOrigin(const QString &origin);

} // namespace velorin::serve
