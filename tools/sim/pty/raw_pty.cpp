/*
 * Opens a pseudo-terminal pair, sets it up and hands it over as one owning object. openRawPty
 * works on plain descriptors and closes both itself if a setup step fails; only a finished pair
 * becomes a RawPty. From then on -1 marks a descriptor that is not held, which the moves,
 * closeMaster and the destructor rely on.
 */
#include "raw_pty.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace velorin::sim {

RawPty::RawPty(int master, int slave, std::string slavePath)
    : m_master(master), m_slave(slave), m_slavePath(std::move(slavePath))
{ }

RawPty::~RawPty()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

RawPty::RawPty(RawPty &&other) noexcept
    : m_master(std::exchange(other.m_master, -1)), m_slave(std::exchange(other.m_slave, -1)),
      m_slavePath(std::move(other.m_slavePath))
{ }

RawPty &RawPty::operator=(RawPty &&other) noexcept
{
    if (this != &other) {
        // Takes over the old descriptors, which close when this block ends, after the new ones are
        // in place.
        RawPty gone(std::move(*this));
        m_master = std::exchange(other.m_master, -1);
        m_slave = std::exchange(other.m_slave, -1);
        m_slavePath = std::move(other.m_slavePath);
    }
    return *this;
}

void RawPty::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // A later call, or the destructor, then finds nothing to close.
    m_master = -1;
}

std::optional<RawPty> openRawPty(std::string *error)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    char name[256] = {};
    termios tio {};
    const int named = ::ttyname_r(slave, name, sizeof name); // the reason itself, not errno
    if (named != 0)
        errno = named;
    bool ready = named == 0 && ::tcgetattr(slave, &tio) == 0;
    if (ready) {
        ::cfmakeraw(&tio);
        ready = ::tcsetattr(slave, TCSANOW, &tio) == 0
            && ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) == 0
            && ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0
            && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
    }
    // The message is built before the two closes, as close() may overwrite errno.
    if (!ready) {
        *error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        ::close(slave);
        return std::nullopt;
    }
    return RawPty(master, slave, name);
}

} // namespace velorin::sim
