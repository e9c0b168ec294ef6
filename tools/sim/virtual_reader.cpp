#include "virtual_reader.h"

#include "decimal_number.h"
#include "raw_pty.h"
#include "swipe_samples.h"
#include "text_escapes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velorin::sim {
namespace {

void say(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string osReason() { return std::strerror(errno); }

std::string ownerClause(uid_t owner)
{
    return "belongs to user " + std::to_string(owner) + ", not to you (user "
        + std::to_string(::geteuid()) + ")";
}

// Creates the folder and its parents, as "mkdir -p" would, but for the user alone (0700 whatever
// the umask) and only inside folders of the user's or the system's (root's): never in another
// user's tree. Folders that exist keep their mode. The library's folders follow the same rule.
bool makePrivateFolders(const std::string &path, std::string *error)
{
    const bool absolute = !path.empty() && path.front() == '/';
    std::string parent = absolute ? "/" : ".";
    std::string partial = absolute ? "/" : "";
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty())
            continue;
        partial += part;
        struct stat info = {};
        if (::stat(partial.c_str(), &info) != 0) {
            if (::stat(parent.c_str(), &info) == 0 && info.st_uid != ::geteuid()
                && info.st_uid != 0) {
                *error = "cannot create " + partial + " in " + parent + ", which "
                    + ownerClause(info.st_uid);
                return false;
            }
            if (::mkdir(partial.c_str(), 0700) == 0) {
                if (::chmod(partial.c_str(), 0700) != 0) {
                    *error = "cannot make " + partial + " private: " + osReason();
                    return false;
                }
            } else if (errno != EEXIST) {
                *error = "cannot create " + partial + ": " + osReason();
                return false;
            }
        }
        parent = partial;
        partial += "/";
    }
    return true;
}

// The most a swipe file may hold. A reader's message is far shorter, and the control gives up
// on one that grows past 64 KiB without its terminator anyway.
constexpr off_t kSwipeFileLimit = off_t{64} * 1024;

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

// A swipe's text from a file: a regular file only, as a FIFO would hold us until someone
// writes to it and a device such as /dev/zero never ends. Looked at before it is opened, and
// again once open, in case the path changed in between.
std::optional<std::string> readSwipeFile(const std::string &path, std::string *error)
{
    const auto fail = [&](const std::string &why) -> std::optional<std::string> {
        *error = "cannot read " + path + ": " + why;
        return std::nullopt;
    };
    // Why a file so described cannot be a swipe; empty when it can.
    const auto unusable = [](const struct stat &info) -> std::string {
        if (!S_ISREG(info.st_mode))
            return "it is " + kindOf(info.st_mode) + ", not a regular file";
        if (info.st_size > kSwipeFileLimit)
            return "it holds " + std::to_string(info.st_size) + " bytes, more than the "
                + std::to_string(kSwipeFileLimit) + " a swipe may have";
        return std::string();
    };
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return fail(osReason());
    if (const std::string why = unusable(info); !why.empty())
        return fail(why);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(osReason());
    const struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0)
        return fail(osReason());
    if (const std::string why = unusable(info); !why.empty())
        return fail(why);
    // Read one byte past the limit, to tell a file that grew after it was looked at.
    std::string text;
    char buffer[4096];
    while (text.size() <= std::size_t(kSwipeFileLimit)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(osReason());
        if (n == 0)
            return text;
        text.append(buffer, std::size_t(n));
    }
    return fail("it grew past the " + std::to_string(kSwipeFileLimit) + " bytes a swipe may have");
}

} // namespace

VirtualReader::VirtualReader(Options options) : m_options(std::move(options)) { }

VirtualReader::~VirtualReader()
{
    closeDevice();
    removePortEntry();
}

bool VirtualReader::start(std::string *error)
{
    if (!openDevice(error))
        return false;
    say("device " + m_pty.slavePath());
    if (!m_options.portsDir.empty()) {
        if (!placePortEntry(error))
            return false;
        say("port COM" + std::to_string(m_options.com));
    }
    return true;
}

int VirtualReader::run(const volatile std::sig_atomic_t &stopSignal)
{
    while (!m_quit && stopSignal == 0) {
        processStdinLines();
        if (m_quit)
            break;
        // Decided once: a chunk that is due waits for the pty to take more (POLLOUT), one
        // that is not yet due waits for its time.
        const bool due = m_pty.master() >= 0 && frontChunkDue();
        std::vector<pollfd> fds;
        fds.push_back({STDIN_FILENO, short(m_stdinOpen ? POLLIN : 0), 0});
        if (m_pty.master() >= 0)
            fds.push_back({m_pty.master(), short(POLLIN | (due ? POLLOUT : 0)), 0});
        const int ready = ::poll(fds.data(), fds.size(), due ? -1 : pollTimeoutMs());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            say("error poll: " + osReason());
            return 1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            readStdin();
        if (m_pty.master() >= 0 && fds.size() > 1) {
            if (fds[1].revents & POLLIN)
                readDevice();
            if (m_pty.master() >= 0 && (fds[1].revents & POLLOUT))
                writeDevice();
        }
    }
    return 0;
}

bool VirtualReader::openDevice(std::string *error)
{
    // Raw both ways: no echo of what we send back to us, no line editing, 8-bit clean. Our own
    // slave descriptor stays open, so the master never reports a hang-up (and poll() never
    // spins) while no client is attached.
    std::optional<RawPty> pty = openRawPty(error);
    if (!pty)
        return false;
    m_pty = std::move(*pty);
    return true;
}

void VirtualReader::closeDevice()
{
    m_pty = RawPty();
    forgetOutput();
}

void VirtualReader::forgetOutput()
{
    m_out.clear();
    m_frontWritten = 0;
    m_command.clear();
}

std::string VirtualReader::portEntryPath() const
{
    return m_options.portsDir + "/COM" + std::to_string(m_options.com);
}

bool VirtualReader::placePortEntry(std::string *error)
{
    if (!makePrivateFolders(m_options.portsDir, error))
        return false;
    // The entry is ours: in another user's folder (root running with their HOME) it would be
    // one they cannot remove.
    struct stat folder = {};
    if (::stat(m_options.portsDir.c_str(), &folder) == 0 && folder.st_uid != ::geteuid()) {
        *error = "cannot place COM" + std::to_string(m_options.com) + " in " + m_options.portsDir
            + ", which " + ownerClause(folder.st_uid);
        return false;
    }
    const std::string link = portEntryPath();
    if (::symlink(m_pty.slavePath().c_str(), link.c_str()) == 0) {
        m_linkedDevice = m_pty.slavePath();
        return true;
    }
    if (errno != EEXIST) {
        *error = "cannot create " + link + ": " + osReason();
        return false;
    }
    // The folder may be the user's real one: an entry that is not our own (from before a
    // hang-up) belongs to someone else and stays as it is.
    const std::optional<std::string> target = linkTarget(link);
    if (m_linkedDevice.empty() || target != m_linkedDevice) {
        *error = "COM" + std::to_string(m_options.com) + " already exists in " + m_options.portsDir
            + (target ? " (it points to " + *target + ")" : " (it is not a link)")
            + "; it is left as it is: choose another --com";
        return false;
    }
    // Moved to the new device in one step, so the name never maps to nothing.
    const std::string fresh = link + ".velorin-sim-" + std::to_string(::getpid());
    ::unlink(fresh.c_str());
    if (::symlink(m_pty.slavePath().c_str(), fresh.c_str()) != 0
        || ::rename(fresh.c_str(), link.c_str()) != 0) {
        *error = "cannot replace " + link + ": " + osReason();
        ::unlink(fresh.c_str());
        return false;
    }
    m_linkedDevice = m_pty.slavePath();
    return true;
}

std::optional<std::string> VirtualReader::linkTarget(const std::string &link)
{
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n < 0 || std::size_t(n) == sizeof target)
        return std::nullopt;
    return std::string(target, std::size_t(n));
}

void VirtualReader::removePortEntry()
{
    // Only our own entry: another program may have taken the name meanwhile.
    const std::string link = portEntryPath();
    if (!m_linkedDevice.empty() && linkTarget(link) == m_linkedDevice)
        ::unlink(link.c_str());
    m_linkedDevice.clear();
}

void VirtualReader::readDevice()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: all taken
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\r') {
                m_command += buffer[i];
                continue;
            }
            say("rx " + escape(m_command));
            m_command.clear();
            if (m_answering && !m_options.reply.empty())
                sendMessage(m_options.reply, false, Millis(m_options.delayMs));
        }
    }
}

bool VirtualReader::frontChunkDue() const
{
    return !m_out.empty() && m_out.front().due <= SteadyClock::now();
}

int VirtualReader::pollTimeoutMs() const
{
    if (m_out.empty() || m_pty.master() < 0)
        return -1;
    const auto wait = std::chrono::ceil<Millis>(m_out.front().due - SteadyClock::now());
    return wait.count() > 0 ? int(wait.count()) : 0;
}

void VirtualReader::writeDevice()
{
    while (frontChunkDue()) {
        Chunk &chunk = m_out.front();
        const ssize_t n = ::write(m_pty.master(), chunk.bytes.data() + m_frontWritten,
                                  chunk.bytes.size() - m_frontWritten);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                say("error write: " + osReason());
            return;
        }
        m_frontWritten += std::size_t(n);
        if (m_frontWritten < chunk.bytes.size())
            return; // the client has not read enough yet; poll() says when to go on
        if (chunk.acknowledge)
            acknowledge();
        m_out.pop_front();
        m_frontWritten = 0;
    }
}

void VirtualReader::sendMessage(std::string message, bool acknowledgeWhenWritten, Millis delay)
{
    if (m_joinNext == 2) {
        m_held = std::move(message);
        m_joinNext = 1;
        if (acknowledgeWhenWritten)
            acknowledge();
        return;
    }
    if (m_joinNext == 1) {
        message = m_held + message;
        m_held.clear();
        m_joinNext = 0;
    }
    const auto start =
        std::max(SteadyClock::now() + delay, m_out.empty() ? SteadyClock::now() : m_out.back().due);
    std::size_t pieces =
        std::max<std::size_t>(1, std::min<std::size_t>(m_splitPieces, message.size()));
    const Millis gap(m_splitGapMs);
    m_splitPieces = 0;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t length = (message.size() - offset) / (pieces - i);
        m_out.push_back({message.substr(offset, length), start + gap * i,
                         acknowledgeWhenWritten && i + 1 == pieces});
        offset += length;
    }
    if (acknowledgeWhenWritten)
        ++m_pendingAcks;
    writeDevice();
}

void VirtualReader::acknowledge()
{
    if (m_pendingAcks > 0)
        --m_pendingAcks;
    say("ok");
}

void VirtualReader::readStdin()
{
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        m_stdinOpen = false; // end of input: quit once the lines already read are done
        return;
    }
    m_stdin.append(buffer, std::size_t(n));
}

void VirtualReader::processStdinLines()
{
    // One control line at a time: the next waits until the last one's message is out.
    while (!m_quit && m_pendingAcks == 0) {
        const std::size_t end = m_stdin.find('\n');
        if (end == std::string::npos)
            break;
        std::string line = m_stdin.substr(0, end);
        m_stdin.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            handleLine(line);
    }
    // A quit, or the end of input, goes through even past a message that nobody reads.
    const bool quitWaiting =
        m_stdin.rfind("quit\n", 0) == 0 || m_stdin.find("\nquit\n") != std::string::npos;
    if (m_pendingAcks > 0 && (quitWaiting || !m_stdinOpen))
        m_quit = true;
    if (!m_stdinOpen && m_stdin.find('\n') == std::string::npos)
        m_quit = true;
}

void VirtualReader::handleLine(const std::string &line)
{
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    std::string error;
    if (!handleCommand(word, rest, &error))
        say("error " + error);
}

bool VirtualReader::handleCommand(const std::string &word, const std::string &rest,
                                  std::string *error)
{
    if (word == "swipe" || word == "send") {
        std::optional<std::string> message =
            word == "swipe" ? swipeText(rest, error) : unescape(rest, error);
        if (!message)
            return false;
        if (message->empty()) {
            *error = "nothing to send";
            return false;
        }
        if (m_pty.master() < 0) {
            *error = "no device: it was hung up (send back first)";
            return false;
        }
        sendMessage(std::move(*message), true);
        return true;
    }
    if (word == "split") {
        std::istringstream args(rest);
        std::string pieces, gap, extra;
        args >> pieces >> gap >> extra;
        const auto k = parseNumber(pieces, 1, 100000);
        const auto ms = parseNumber(gap, 0, 600000);
        if (!k || !ms || !extra.empty()) {
            *error = "usage: split K MS (K pieces, 1 or more; MS milliseconds apart)";
            return false;
        }
        m_splitPieces = std::size_t(*k);
        m_splitGapMs = *ms;
        return done();
    }
    if (word == "double" && rest.empty()) {
        m_joinNext = 2;
        return done();
    }
    if (word == "reply") {
        const auto reply = unescape(rest, error);
        if (!reply)
            return false;
        m_options.reply = *reply;
        return done();
    }
    if (word == "delay") {
        const auto ms = parseNumber(rest, 0, 600000);
        if (!ms) {
            *error = "usage: delay MS (0 to 600000)";
            return false;
        }
        m_options.delayMs = *ms;
        return done();
    }
    if ((word == "silent" || word == "answer") && rest.empty()) {
        m_answering = word == "answer";
        return done();
    }
    if (word == "hangup" && rest.empty()) {
        if (m_pty.master() < 0) {
            *error = "already hung up";
            return false;
        }
        // The client's reads now fail: the device is gone. Its slave stays held, so that its
        // number is not given to anyone else before it comes back.
        m_pty.closeMaster();
        forgetOutput();
        return done();
    }
    if (word == "back" && (rest.empty() || rest == "another")) {
        if (m_pty.master() >= 0) {
            *error = "the device is still there (hangup first)";
            return false;
        }
        std::optional<RawPty> pty;
        if (rest.empty()) {
            pty = reopenRawPty(std::move(m_pty), error);
        } else {
            pty = openRawPty(error); // while the old one is held: surely another number
            m_pty = RawPty();
        }
        if (!pty)
            return false;
        m_pty = std::move(*pty);
        say("device " + m_pty.slavePath());
        if (!m_options.portsDir.empty() && !placePortEntry(error))
            return false;
        return done();
    }
    if (word == "quit" && rest.empty()) {
        m_quit = true;
        return done();
    }
    *error = "unknown control line: " + word + (rest.empty() ? "" : " " + rest);
    return false;
}

bool VirtualReader::done()
{
    say("ok");
    return true;
}

std::optional<std::string> VirtualReader::swipeText(const std::string &which,
                                                    std::string *error) const
{
    if (!which.empty() && which[0] == '@') {
        std::optional<std::string> read = readSwipeFile(which.substr(1), error);
        if (!read)
            return std::nullopt;
        std::string text = std::move(*read);
        // Files hold one line as an editor saves it; the reader ends it with a carriage return.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text + "\r";
    }
    const std::string name = which.empty() ? kDefaultSample : which;
    std::string names;
    for (const SwipeSample &sample : swipeSamples()) {
        if (name == sample.name)
            return std::string(sample.text) + "\r";
        names += (names.empty() ? "" : ", ") + std::string(sample.name);
    }
    *error = "no sample named " + name + " (there are " + names + ")";
    return std::nullopt;
}

} // namespace velorin::sim
