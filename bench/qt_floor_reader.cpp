// The least a Qt host can do per message, as a yardstick for the control: the device's
// descriptor watched by a QSocketNotifier in the host's own QEventLoop, one read() into a
// buffer, memchr() for the terminator, the same message check as every other peer. No control,
// no data event, no parse. It speaks the reader command protocol of the shared peer benchmark
// (see peer_reader.cpp), so the harness puts Qt's own event loop beside the plain C loop and
// the host on the control in one run:
//
//   qt_floor_reader DEVICE
#include "peer_protocol.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using peer::jsonString;
using peer::monoNs;
using peer::printLine;

namespace {

struct Phase
{
    long limit = 0;
    long bodyLength = 0;
    bool acknowledge = false;
    bool keepText = false;
    long n = 0, good = 0, bad = 0, order = 0, expected = 0;
    int64_t lastAt = 0;
    std::vector<int64_t> deliveredAt;
    std::vector<std::string> texts;
    std::string firstBad;
};

class FloorReader
{
public:
    explicit FloorReader(int descriptor) : m_fd(descriptor) { }

    // Runs the event loop until the phase has its messages or the deadline passes.
    void run(Phase &phase, int deadlineMs)
    {
        QEventLoop loop;
        QSocketNotifier notifier(m_fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            if (readMessages(phase))
                loop.quit();
        });
        QTimer::singleShot(deadlineMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::size_t leftover() const { return m_held; }

private:
    // True when the phase has all its messages.
    bool readMessages(Phase &p)
    {
        const ssize_t count = ::read(m_fd, m_buffer + m_held, sizeof m_buffer - m_held);
        if (count <= 0)
            return false;
        m_held += std::size_t(count);
        char *from = m_buffer;
        char *const end = m_buffer + m_held;
        bool done = false;
        while (char *cr = static_cast<char *>(std::memchr(from, '\r', std::size_t(end - from)))) {
            deliver(p, from, std::size_t(cr - from));
            from = cr + 1;
            done = done || (p.limit && p.n >= p.limit);
        }
        m_held = std::size_t(end - from);
        std::memmove(m_buffer, from, m_held);
        return done;
    }

    void deliver(Phase &p, const char *body, std::size_t length)
    {
        const int64_t now = monoNs();
        p.lastAt = now;
        if (p.acknowledge) {
            p.deliveredAt.push_back(now);
            ssize_t written;
            do
                written = ::write(m_fd, "!", 1);
            while (written < 0 && errno == EINTR);
        }
        ++p.n;
        if (p.keepText) {
            if (p.texts.size() < std::size_t(peer::kFrameKept))
                p.texts.emplace_back(body, length);
            return;
        }
        const long counter = long(length) == p.bodyLength ? peer::counterOf(body, length) : -1;
        if (counter < 0) {
            if (p.bad++ == 0)
                p.firstBad = "len=" + std::to_string(length);
        } else {
            if (counter != p.expected)
                ++p.order;
            else
                ++p.good;
            p.expected = counter + 1;
        }
    }

    int m_fd;
    char m_buffer[128 * 1024];
    std::size_t m_held = 0;
};

std::string countsJson(const char *name, const Phase &p, int64_t cpu)
{
    return "{\"phase\":\"" + std::string(name) + "\",\"n\":" + std::to_string(p.n)
        + ",\"good\":" + std::to_string(p.good) + ",\"bad\":" + std::to_string(p.bad)
        + ",\"order\":" + std::to_string(p.order) + ",\"t_last\":" + std::to_string(p.lastAt)
        + ",\"cpu_us\":" + std::to_string(cpu) + ",\"first_bad\":\"" + p.firstBad + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[argc - 1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio {};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        printLine("{\"error\":" + jsonString(std::string("open ") + argv[argc - 1] + ": " + std::strerror(errno)) + "}");
        return 1;
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    printLine("{\"ready\":1,\"version\":\"QSocketNotifier+read+memchr, Qt " QT_VERSION_STR "\"}");

    auto reader = std::make_unique<FloorReader>(fd);
    peer::Command command;
    while (peer::readCommand(command)) {
        const std::string &cmd = command.name;
        if (cmd == "quit")
            break;
        Phase phase;
        if (cmd == "tput" || cmd == "lat") {
            const bool lat = cmd == "lat";
            phase.limit = command.a;
            phase.bodyLength = command.b;
            phase.acknowledge = lat;
            if (lat)
                phase.deliveredAt.reserve(std::size_t(command.a));
            const int64_t cpu0 = peer::ownCpuUs();
            printLine("{\"armed\":1}");
            reader->run(phase, int(command.c));
            std::string result = countsJson(cmd.c_str(), phase, peer::ownCpuUs() - cpu0);
            if (lat) {
                result += ",\"t1\":[";
                for (std::size_t i = 0; i < phase.deliveredAt.size(); ++i)
                    result += (i ? "," : "") + std::to_string(phase.deliveredAt[i]);
                result += "]";
            }
            printLine(result + "}");
        } else if (cmd == "idle") {
            printLine("{\"armed\":1}");
            const int64_t cpu0 = peer::ownCpuUs(), t0 = monoNs();
            phase.limit = 1;
            reader->run(phase, int(command.a));
            const int64_t t1 = monoNs(), cpu = peer::ownCpuUs() - cpu0;
            printLine("{\"phase\":\"idle\",\"cpu_us\":" + std::to_string(cpu) + ",\"wall_us\":"
                      + std::to_string((t1 - t0) / 1000) + ",\"got\":" + (phase.n ? "1" : "0") + "}");
        } else if (cmd == "frame") {
            phase.keepText = true;
            printLine("{\"armed\":1}");
            reader->run(phase, int(command.a));
            std::string result = "{\"phase\":\"frame\",\"msgs\":[";
            for (std::size_t i = 0; i < phase.texts.size(); ++i)
                result += (i ? ",{\"s\":" : "{\"s\":") + jsonString(phase.texts[i]) + ",\"partial\":false}";
            result += "],\"n\":" + std::to_string(phase.n) + ",\"leftover\":" + std::to_string(reader->leftover()) + "}";
            printLine(result);
        } else {
            printLine("{\"error\":\"unknown command\"}");
        }
    }
    ::close(fd);
    return 0;
}
