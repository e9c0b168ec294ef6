/*
 * Asks the kernel which user holds the other end of a local connection. A Unix socket answers
 * directly; for TCP the peer's own row is searched in the socket tables, with addresses compared
 * as text. An empty result means the owner could not be found, never that it is some default user.
 */
#include "peer_owner.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>

namespace velorin::serve {

namespace {

// An address and port as the kernel's tables print them: each 32-bit word of the address in
// the machine's byte order, in hexadecimal, then the port.
QByteArray tableAddress(const QHostAddress &address, quint16 port)
{
    QByteArray bytes;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 value = address.toIPv4Address();
        bytes = QByteArray(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = char((value >> (8 * (3 - i))) & 0xFF);
    } else {
        const Q_IPV6ADDR value = address.toIPv6Address();
        bytes = QByteArray(reinterpret_cast<const char *>(value.c), 16);
    }
    QByteArray text;
    for (qsizetype word = 0; word < bytes.size(); word += 4) {
        quint32 host = 0;
        std::memcpy(&host, bytes.constData() + word, 4);
        text += QByteArray::number(host, 16).rightJustified(8, '0').toUpper();
    }
    return text + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

} // namespace

std::optional<uid_t> localPeerOwner(qintptr socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    // The kernel recorded these credentials when the connection was made.
    return credentials.uid;
}

std::optional<uid_t> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort,
                                  const QHostAddress &local, quint16 localPort,
                                  const QString &procRoot)
{
    const bool v4 = peer.protocol() == QAbstractSocket::IPv4Protocol;
    QFile table(procRoot + (v4 ? QStringLiteral("/net/tcp") : QStringLiteral("/net/tcp6")));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Both ends of a loopback connection have a row. The peer's row has its own address as the
    // local one, hence the swap; the other row would name this service's user.
    const QByteArray wantLocal = tableAddress(peer, peerPort);
    const QByteArray wantRemote = tableAddress(local, localPort);
    table.readLine(); // the heading
    while (!table.atEnd()) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
        const QList<QByteArray> columns = table.readLine().simplified().split(' ');
        // Once runs of spaces are reduced to one, the uid is column 7, counting from 0; shorter
        // rows are passed over.
        if (columns.size() > 7 && columns.at(1) == wantLocal && columns.at(2) == wantRemote) {
            bool ok = false;
            const uint uid = columns.at(7).toUInt(&ok);
            if (ok)
                return uid_t(uid);
        }
    }
    return std::nullopt;
}

} // namespace velorin::serve
