#include "raw_pty.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace velorin::sim {

std::optional<RawPty> openRawPty(std::string *error)
{
    RawPty pty;
    if (::openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    char name[256] = {};
    termios tio {};
    const int named = ::ttyname_r(pty.slave, name, sizeof name); // the reason itself, not errno
    if (named != 0)
        errno = named;
    bool ready = named == 0 && ::tcgetattr(pty.slave, &tio) == 0;
    if (ready) {
        ::cfmakeraw(&tio);
        ready = ::tcsetattr(pty.slave, TCSANOW, &tio) == 0
                && ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK) == 0
                && ::fcntl(pty.master, F_SETFD, FD_CLOEXEC) == 0
                && ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC) == 0;
    }
    if (!ready) {
        *error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
        ::close(pty.master);
        ::close(pty.slave);
        return std::nullopt;
    }
    pty.slavePath = name;
    return pty;
}

} // namespace velorin::sim
