#pragma once

#include "outgoing_text.h"
#include "service_log.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

namespace velorin::serve {

// One connected client, whatever carries it: it takes JSON texts to send, hands on the requests
// it reads, and closes itself with a reason when it breaks the rules (a frame too large, events
// left unread).
class ClientLink : public QObject
{
    Q_OBJECT

public:
    // A client that leaves more than this many bytes unread is closed, so that it never holds
    // up the others or the service's memory.
    static constexpr qint64 kMaxWaitingBytes = qint64(256) * 1024;

    ClientLink(bool maySend, QString origin, QObject *parent);

    // Sends one JSON object; closes the link when the client has fallen too far behind.
    void send(const QByteArray &json) { send(OutgoingText(json)); }
    // The same, for a text that many clients take (an event), framed once for all of them.
    void send(const OutgoingText &text);
    // Sends an error event without a port, then closes.
    void closeWith(qint32 number, const QString &text);
    bool isClosing() const { return m_closing; }

    bool maySend() const { return m_maySend; }
    QString origin() const { return m_origin; }
    QString name;
    QSet<qint32> subscribed;
    int unanswered = 0;
    int id = 0;       // the service's count, for its log and status
    qint64 uid = -1;  // the peer's user, when it is a program
    qint64 since = 0; // when it connected, in ms since the epoch
    // "websocket" or "unix"
    virtual QString transport() const = 0;
    // Who the client is, as the log names it.
    log::ClientTag tag() const { return {id, transport(), m_origin, uid, name}; }

Q_SIGNALS:
    void requestReceived(const QByteArray &frame);
    void gone();
    // The service closes the link: why (closeWith's number and text).
    void closing(qint32 number, const QString &text);

protected:
    virtual void write(const OutgoingText &text) = 0;
    virtual qint64 waitingBytes() const = 0;
    virtual void close(qint32 number, const QString &text) = 0;
    // Called by a link once its transport has closed: emits gone() once.
    void finish();
    // Closes the link when the client has left more than kMaxWaitingBytes unread, counting
    // everything queued for it (also what the transport answers by itself); true when it did.
    bool fallenBehind();

private:
    bool m_maySend;
    bool m_closing = false;
    bool m_finished = false;
    QString m_origin;
};

} // namespace velorin::serve
