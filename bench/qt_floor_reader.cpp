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

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using peer::jsonString;
using peer::monoNs;
using peer::printLine;

namespace {

class FloorReader
{
public:
    explicit FloorReader(int descriptor) : m_fd(descriptor) { }

    // Runs the event loop until the phase has its messages or the deadline passes.
    void run(peer::Tally &tally, int deadlineMs)
    {
        QEventLoop loop;
        QSocketNotifier notifier(m_fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            if (readMessages(tally))
                loop.quit();
        });
        QTimer::singleShot(deadlineMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::size_t leftover() const { return m_held; }

private:
    // True when the phase has all its messages.
    bool readMessages(peer::Tally &tally)
    {
        const ssize_t count = ::read(m_fd, m_buffer + m_held, sizeof m_buffer - m_held);
        if (count <= 0)
            return false;
        m_held += std::size_t(count);
        char *from = m_buffer;
        char *const end = m_buffer + m_held;
        while (char *cr = static_cast<char *>(std::memchr(from, '\r', std::size_t(end - from)))) {
            tally.delivered();
            const std::size_t length = std::size_t(cr - from);
            if (tally.keepText)
                tally.keep(std::string(from, length));
            else
                tally.check(length, [&] { return peer::counterOf(from, length); });
            from = cr + 1;
        }
        m_held = std::size_t(end - from);
        std::memmove(m_buffer, from, m_held);
        return tally.done();
    }

    int m_fd;
    char m_buffer[128 * 1024];
    std::size_t m_held = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[argc - 1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
        printLine("{\"error\":"
                  + jsonString(std::string("open ") + argv[argc - 1] + ": " + std::strerror(errno))
                  + "}");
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
        peer::Tally tally;
        if (cmd == "tput" || cmd == "lat") {
            tally.limit = command.a;
            tally.bodyLength = std::size_t(command.b);
            if (cmd == "lat") {
                tally.ack = fd;
                tally.deliveredAt.reserve(std::size_t(command.a));
            }
            const int64_t cpu0 = peer::ownCpuUs();
            printLine("{\"armed\":1}");
            reader->run(tally, int(command.c));
            printLine(tally.resultLine(cmd, peer::ownCpuUs() - cpu0));
        } else if (cmd == "idle") {
            printLine("{\"armed\":1}");
            const int64_t cpu0 = peer::ownCpuUs(), t0 = monoNs();
            tally.limit = 1;
            reader->run(tally, int(command.a));
            const int64_t t1 = monoNs(), cpu = peer::ownCpuUs() - cpu0;
            printLine("{\"phase\":\"idle\",\"cpu_us\":" + std::to_string(cpu)
                      + ",\"wall_us\":" + std::to_string((t1 - t0) / 1000)
                      + ",\"got\":" + (tally.n ? "1" : "0") + "}");
        } else if (cmd == "frame") {
            tally.keepText = true;
            printLine("{\"armed\":1}");
            reader->run(tally, int(command.a));
            printLine(tally.frameLine(reader->leftover()));
        } else {
            printLine("{\"error\":\"unknown command\"}");
        }
    }
    ::close(fd);
    return 0;
}
