#pragma once

#include <QJsonObject>
#include <QString>

// What the service tells whoever runs it: one record per thing that matters to an operator (a
// reader opened, lost, back or refused; a client come, named, gone, refused or cut), as JSON
// for --json and as one line for people. Records carry devices, identities, origins, uids,
// names and reasons, never anything a reader sent. Pure: the service builds, a host prints.
namespace velorin::serve::log {

// Who a client is, as the records name it.
struct ClientTag
{
    int id = 0;        // the service's own count, so that the lines of one client can be matched
    QString transport; // "websocket" or "unix"
    QString origin;    // a web page's; empty for a program
    qint64 uid = -1;   // a program's user
    QString name;      // as its hello said; empty before
};

QJsonObject readerOpened(qint32 port, const QString &device, const QString &identity);
QJsonObject readerLost(qint32 port, const QString &reason);
QJsonObject readerBack(qint32 port, const QString &device);
// The port could not be opened (told once for each new reason, not at every try).
QJsonObject readerRefused(qint32 port, qint32 number, const QString &text);

QJsonObject clientConnected(const ClientTag &client);
QJsonObject clientNamed(const ClientTag &client);
QJsonObject clientGone(const ClientTag &client);
QJsonObject clientCut(const ClientTag &client, const QString &reason);
// A connection turned away. cause is a short word for counting ("origin", "host", "user",
// "clients", "handshake"); origin and host as the peer sent them, when it sent them.
QJsonObject clientRefused(const QString &transport, const QString &cause, const QString &origin,
                          const QString &host, const QString &reason);

// The record for people, on one line (no time: the journal adds its own).
QString line(const QJsonObject &record);

} // namespace velorin::serve::log
