#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

// Who is at the other end of a connection on this machine, so that the service serves only the
// processes of the user it runs as.
namespace velorin::serve {

// The user of the process at the other end of a connected Unix domain socket.
std::optional<uid_t> localPeerOwner(qintptr socketDescriptor);

// The owner of the loopback TCP socket peer:peerPort connected to local:localPort, as the
// kernel's socket tables (procRoot/net/tcp, tcp6) list it; nullopt when it is not listed.
std::optional<uid_t> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort,
                                  const QHostAddress &local, quint16 localPort,
                                  const QString &procRoot = QStringLiteral("/proc"));

} // namespace velorin::serve
