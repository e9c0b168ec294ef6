// A TCP socket's place in its incoming stream, on Linux: TCP_INFO's count of the bytes
// received in order, less SIOCINQ's count of those not read yet.
#include "stream_position.h"

#include <cstddef>

// Linux's own tcp_info: the C library's lacks tcpi_bytes_received.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace velorin::serve {

std::optional<quint64> tcpBytesRead(qintptr socketDescriptor)
{
    const int fd = int(socketDescriptor);
    // Bytes that arrive between the two questions would count as read: asked until the queue
    // stayed the same around them.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int before = 0;
        int after = 0;
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::ioctl(fd, SIOCINQ, &before) != 0
            || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
            || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received
            || ::ioctl(fd, SIOCINQ, &after) != 0)
            return std::nullopt;
        if (before == after)
            return quint64(info.tcpi_bytes_received) - quint64(after);
    }
    return std::nullopt;
}

} // namespace velorin::serve
