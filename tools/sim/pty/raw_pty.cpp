#include "raw_pty.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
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

PairNumberLock::PairNumberLock(Mode mode)
    : m_folder(::open("/dev/pts", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    const int operation = mode == Mode::Alone ? LOCK_EX : LOCK_SH;
    if (m_folder >= 0)
        while (::flock(m_folder, operation) != 0 && errno == EINTR) { }
}

PairNumberLock::~PairNumberLock()
{
    if (m_folder >= 0)
        ::close(m_folder); // and with it the lock
}

namespace {

std::optional<RawPty> openPair(std::string *error)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return std::nullopt;
    }
    char name[256] = {};
    termios tio{};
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
    if (!ready) {
        *error = std::string("cannot set up the pseudo-terminal: ") + std::strerror(errno);
        ::close(master);
        ::close(slave);
        return std::nullopt;
    }
    return RawPty(master, slave, name);
}

} // namespace

std::optional<RawPty> openRawPty(std::string *error)
{
    const PairNumberLock numbers(PairNumberLock::Mode::Shared);
    return openPair(error);
}

std::optional<RawPty> reopenRawPty(RawPty gone, std::string *error)
{
    const PairNumberLock numbers(PairNumberLock::Mode::Alone);
    const std::string wanted = gone.slavePath();
    gone = RawPty(); // frees its number
    const auto number = [](const std::string &path) {
        return std::strtol(path.c_str() + path.rfind('/') + 1, nullptr, 10);
    };
    // Numbers are given lowest first: the free ones below ours are held while we climb to it.
    // Another program may take ours in the moment it is free; it is waited for a while, as a
    // reader waits to be bound again, before another number is taken.
    std::vector<RawPty> below;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (below.size() < 256) {
        std::optional<RawPty> pty = openPair(error);
        if (!pty || pty->slavePath() == wanted)
            return pty;
        if (number(pty->slavePath()) < number(wanted)) {
            below.push_back(std::move(*pty));
            continue;
        }
        if (std::chrono::steady_clock::now() >= end)
            return pty; // taken by someone else for good: another device it is
        pty.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return openPair(error);
}

} // namespace velorin::sim
