// A write to a socket that never waits, on Linux: send() with MSG_DONTWAIT, and MSG_NOSIGNAL
// so that a peer gone away is an error (EPIPE) and not SIGPIPE.
#include "socket_write.h"

#include <cerrno>

#include <sys/socket.h>

namespace velorin::serve {

qint64 writeWithoutWaiting(qintptr socketDescriptor, QByteArrayView bytes)
{
    for (;;) {
        const ssize_t sent = ::send(int(socketDescriptor), bytes.data(), size_t(bytes.size()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0)
            return qint64(sent);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

} // namespace velorin::serve
