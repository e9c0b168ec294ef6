// The owners of sockets on Linux: SO_PEERCRED for Unix sockets, the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, INET_DIAG) for TCP, /proc for the process behind a socket's inode.
#include "peer_owner.h"

#include <QDir>
#include <QFile>

#include <cstring>
#include <functional>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin::serve {

namespace {

// NLMSG_OK, comparing the message's (unsigned) length with the (signed) rest as numbers of
// the same kind, which the macro does not.
bool messageFits(const nlmsghdr *header, int rest)
{
    return rest >= int(sizeof *header) && header->nlmsg_len >= sizeof *header
        && header->nlmsg_len <= unsigned(rest);
}

// The kernel answers a diagnostics request as it is sent; the time-out only keeps a kernel
// without the interface from holding the accept path.
constexpr int kDiagnosticsTimeoutMs = 200;

struct DiagnosticsRequest
{
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// An IPv4-mapped IPv6 address as the IPv4 address it carries; the kernel keeps such a socket
// among the IPv4 ones.
QHostAddress plain(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

int familyOf(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol ? AF_INET : AF_INET6;
}

void putAddress(__be32 (&field)[4], const QHostAddress &address)
{
    std::memset(field, 0, sizeof field);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        field[0] = htonl(address.toIPv4Address());
    } else {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(field, bytes.c, sizeof field);
    }
}

// Whether a socket's address, as the kernel lists it for a socket of family, is address: an
// IPv6 socket that reached an IPv4 address lists it IPv4-mapped.
bool sameAddress(const __be32 (&field)[4], quint8 family, const QHostAddress &address)
{
    __be32 expected[4];
    if (family == AF_INET6 && address.protocol() == QAbstractSocket::IPv4Protocol)
        putAddress(expected, QHostAddress(QStringLiteral("::ffff:") + address.toString()));
    else
        putAddress(expected, address);
    return std::memcmp(field, expected, sizeof expected) == 0;
}

// Sends one request and hands each inet_diag_msg of the answer to take, which returns false
// once it has what it wanted. False when the kernel could not be asked.
bool askKernel(const DiagnosticsRequest &message,
               const std::function<bool(const inet_diag_msg &)> &take)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    const timeval patience{0, suseconds_t(kDiagnosticsTimeoutMs) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool asked = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                          sizeof kernel)
        == ssize_t(sizeof message);
    alignas(nlmsghdr) char buffer[16384];
    bool more = asked;
    while (more) {
        const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
        if (size <= 0) {
            asked = false;
            break;
        }
        auto length = int(size);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer);
             more && messageFits(header, length); header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_seq != message.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                more = false; // NLMSG_ERROR: no such socket (ENOENT), or refused
            } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY
                       && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                more = take(*static_cast<const inet_diag_msg *>(NLMSG_DATA(header)));
                // A single socket's answer is one message.
                if (!(message.header.nlmsg_flags & NLM_F_DUMP))
                    more = false;
            }
        }
    }
    ::close(fd);
    return asked;
}

DiagnosticsRequest tcpRequest(int family, quint32 states, bool dump)
{
    static quint32 sequence = 0;
    DiagnosticsRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = ++sequence;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

// The process of user uid with a descriptor on the socket of this inode, among those this user
// may see (only the processes of the socket's owner are looked through).
pid_t processWithSocket(quint32 inode, uid_t uid)
{
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
    const QStringList processes =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : processes) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        struct stat process = {};
        if (!ok || pid <= 0
            || ::stat(QFile::encodeName(QStringLiteral("/proc/") + name).constData(), &process) != 0
            || process.st_uid != uid)
            continue;
        const QString folder = QStringLiteral("/proc/%1/fd/").arg(pid);
        // Another user's descriptors cannot be listed (but by the superuser): none are.
        const QStringList descriptors = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &descriptor : descriptors) {
            char target[64];
            const ssize_t size = ::readlink(QFile::encodeName(folder + descriptor).constData(),
                                            target, sizeof target);
            if (size > 0 && QByteArrayView(target, size) == wanted)
                return pid_t(pid);
        }
    }
    return 0;
}

} // namespace

std::optional<LocalPeer> localPeer(qintptr socketDescriptor)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return LocalPeer{credentials.uid, credentials.pid};
}

std::optional<uid_t> localPeerOwner(qintptr socketDescriptor)
{
    const std::optional<LocalPeer> peer = localPeer(socketDescriptor);
    return peer ? std::optional<uid_t>(peer->uid) : std::nullopt;
}

std::optional<uid_t> tcpPeerOwner(const QHostAddress &peerAddress, quint16 peerPort,
                                  const QHostAddress &localAddress, quint16 localPort)
{
    const QHostAddress peer = plain(peerAddress);
    const QHostAddress local = plain(localAddress);
    if (familyOf(peer) != familyOf(local))
        return std::nullopt;
    // The socket whose own end is the peer's: the kernel looks it up as it would for a packet
    // from local to peer.
    DiagnosticsRequest message = tcpRequest(familyOf(peer), ~0U, false);
    message.request.id.idiag_sport = htons(peerPort);
    message.request.id.idiag_dport = htons(localPort);
    putAddress(message.request.id.idiag_src, peer);
    putAddress(message.request.id.idiag_dst, local);
    std::optional<uid_t> owner;
    askKernel(message, [&](const inet_diag_msg &socket) {
        // The lookup falls back to a listener on the peer's port: only the connection counts.
        if (socket.idiag_state != TCP_LISTEN && socket.id.idiag_sport == htons(peerPort)
            && socket.id.idiag_dport == htons(localPort)
            && sameAddress(socket.id.idiag_src, socket.idiag_family, peer)
            && sameAddress(socket.id.idiag_dst, socket.idiag_family, local))
            owner = uid_t(socket.idiag_uid);
        return false;
    });
    return owner;
}

std::optional<PortListener> tcpPortListener(const QHostAddress &address, quint16 port)
{
    // A listener on the address itself, else one on every address (0.0.0.0, ::) that holds it.
    std::optional<inet_diag_msg> exact;
    std::optional<inet_diag_msg> wide;
    const QHostAddress wanted = plain(address);
    for (const int family : {AF_INET, AF_INET6}) {
        askKernel(tcpRequest(family, 1U << TCP_LISTEN, true), [&](const inet_diag_msg &socket) {
            if (socket.id.idiag_sport != htons(port))
                return true;
            if (family == familyOf(wanted)
                && sameAddress(socket.id.idiag_src, socket.idiag_family, wanted))
                exact = socket;
            else if (!wide)
                wide = socket;
            return !exact;
        });
        if (exact)
            break;
    }
    const std::optional<inet_diag_msg> found = exact ? exact : wide;
    if (!found)
        return std::nullopt;
    PortListener listener;
    listener.uid = uid_t(found->idiag_uid);
    listener.pid = processWithSocket(found->idiag_inode, listener.uid);
    if (listener.pid > 0) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(listener.pid));
        if (comm.open(QIODevice::ReadOnly))
            listener.program = QString::fromLocal8Bit(comm.read(64)).trimmed();
    }
    return listener;
}

QString describeListener(const PortListener &listener)
{
    QString text = QStringLiteral("user %1").arg(listener.uid);
    if (listener.pid > 0)
        text += QStringLiteral(", PID %1 (%2)").arg(listener.pid).arg(listener.program);
    return text;
}

} // namespace velorin::serve
