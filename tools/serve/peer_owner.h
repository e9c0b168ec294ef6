#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

#include <sys/types.h>

// Who is at the other end of a connection on this machine, so that the service serves only the
// processes of the user it runs as; and who holds a port it could not listen on.
namespace velorin::serve {

// The process at the other end of a connected Unix domain socket, as the kernel saw it connect.
struct LocalPeer
{
    uid_t uid = 0;
    pid_t pid = 0;
};
std::optional<LocalPeer> localPeer(qintptr socketDescriptor);

// The user of the process at the other end of a connected Unix domain socket.
std::optional<uid_t> localPeerOwner(qintptr socketDescriptor);

// The owner of the loopback TCP socket peer:peerPort connected to local:localPort, asked of the
// kernel for that one socket (socket diagnostics over netlink, as ss asks), so that the answer
// takes as long however many sockets the machine has; IPv4-mapped IPv6 addresses are taken as
// the IPv4 addresses they carry. nullopt when there is no such socket.
std::optional<uid_t> tcpPeerOwner(const QHostAddress &peer, quint16 peerPort,
                                  const QHostAddress &local, quint16 localPort);

// The process listening on a TCP port of address, as far as the system tells: the user always,
// the process id and its command name when its descriptors may be read (the user's own
// processes, or every one for the superuser).
struct PortListener
{
    uid_t uid = 0;
    pid_t pid = 0;   // 0: not known
    QString program; // /proc/PID/comm
};
std::optional<PortListener> tcpPortListener(const QHostAddress &address, quint16 port);

// "user 65534, PID 812 (python3)", "user 1000" when the process is not known.
QString describeListener(const PortListener &listener);

} // namespace velorin::serve
