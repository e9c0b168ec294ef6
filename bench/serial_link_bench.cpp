// The serial link end to end over a pseudo-terminal: a plain C reader (raw termios, poll(),
// read(), memchr for the carriage return) beside the reader control in the same run.
//
//   latency     from the write of a message (terminator included) into the pty until the
//               reader has it: the plain loop's memchr, the host's OnDataReceived handler
//   throughput  20,000 messages of 590 characters written back to back; none may be lost
//               or out of order
//   idle CPU    process CPU time over wall time during a SendData that gets no answer (its
//               3 s wait) and during Wait 2
//   exceptions  thrown while the control receives the throughput messages: none, as raising
//               and catching an error costs more than receiving a message
//
// Prints one table with the ratios; exits with 1 when a figure misses its target.
#include "pty_link.h"

#include <support/throw_counter.h>

#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace velorin;
using velorin::testing::exceptionsThrown;

namespace {

constexpr int kLatencySamples = 2000;
constexpr int kLatencyBlocks = 4; // the two readers take turns, so both meet the same load
constexpr int kBlockSamples = kLatencySamples / kLatencyBlocks;
constexpr int kThroughputMessages = 20000;
constexpr int kRounds = 5;       // throughput runs per reader; the median counts
constexpr int kPortNumber = 200; // COM200 in a private ports folder

// What a reader under test offers: run its loop until it has seen count messages.
struct Results
{
    std::vector<double> latencies; // seconds
    double rate = 0;               // messages per second
    double cpuPerMessage = 0;      // the reading thread's CPU time per message, seconds
    bool intact = true;            // every message there, in order, whole
};

// The writer side of a latency run: one message at a time, each after the last was seen and
// a short pause, so the reader is asleep in its wait when the message comes.
class LatencyWriter
{
public:
    explicit LatencyWriter(int master) : m_master(master) { }
    void start()
    {
        m_thread = std::thread([this] {
            const std::string text = message(0);
            for (int i = 0; i < kBlockSamples; ++i) {
                for (int seen = m_seen.load(); seen < i; seen = m_seen.load())
                    m_seen.wait(seen);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                m_sentAt.store(now());
                writeAll(m_master, text);
            }
        });
    }
    // The reader saw a message: the latency of it, and the next may go.
    double seen()
    {
        const double latency = now() - m_sentAt.load();
        m_seen.fetch_add(1);
        m_seen.notify_one();
        return latency;
    }
    void join() { m_thread.join(); }

private:
    int m_master;
    std::thread m_thread;
    std::atomic<int> m_seen{0};
    std::atomic<double> m_sentAt{0};
};

std::thread throughputWriter(int master, double *startedAt)
{
    return std::thread([master, startedAt] {
        // Back to back: one stream, written as fast as the pty takes it.
        std::string stream;
        stream.reserve(std::size_t(kThroughputMessages) * kMessageLength);
        for (int i = 0; i < kThroughputMessages; ++i)
            stream += message(unsigned(i));
        *startedAt = now();
        writeAll(master, stream);
    });
}

// --- the plain C reader ---

// Reads messages until count have come; calls seen(text, length) for each.
template <typename Seen>
void plainLoop(int fd, int count, Seen seen)
{
    std::vector<char> buffer(1 << 16);
    std::size_t held = 0;
    int messages = 0;
    pollfd pfd{fd, POLLIN, 0};
    while (messages < count) {
        if (::poll(&pfd, 1, -1) < 0 && errno != EINTR)
            break;
        if (held == buffer.size())
            buffer.resize(buffer.size() * 2);
        const ssize_t n = ::read(fd, buffer.data() + held, buffer.size() - held);
        if (n <= 0)
            continue;
        const char *start = buffer.data();
        const char *end = buffer.data() + held + n;
        const char *scan = buffer.data() + held;
        while (const char *cr =
                   static_cast<const char *>(std::memchr(scan, '\r', std::size_t(end - scan)))) {
            seen(start, std::size_t(cr + 1 - start));
            ++messages;
            start = scan = cr + 1;
        }
        held = std::size_t(end - start);
        std::memmove(buffer.data(), start, held);
    }
}

Results plainLatency()
{
    Pty pty = openPty();
    LatencyWriter writer(pty.master());
    Results r;
    writer.start();
    plainLoop(pty.slave(), kBlockSamples,
              [&](const char *, std::size_t) { r.latencies.push_back(writer.seen()); });
    writer.join();
    return r;
}

Results plainThroughput()
{
    Pty pty = openPty();
    Results r;
    double startedAt = 0;
    unsigned expected = 0;
    std::thread writer = throughputWriter(pty.master(), &startedAt);
    const double cpu0 = threadCpuNow();
    plainLoop(pty.slave(), kThroughputMessages, [&](const char *text, std::size_t length) {
        r.intact =
            r.intact && length == std::size_t(kMessageLength) && sequenceOf(text) == expected;
        ++expected;
    });
    const double endedAt = now();
    r.cpuPerMessage = (threadCpuNow() - cpu0) / kThroughputMessages;
    writer.join();
    r.rate = kThroughputMessages / (endedAt - startedAt);
    return r;
}

// --- the reader control ---

// A control opened on the pty as COM200 of a private ports folder.
struct OpenControl
{
    BenchSite site;
    PortMap map;
    ctlVelorin control{&site};

    explicit OpenControl(const QString &portsFolder, const Pty &pty) : map(portsFolder, false)
    {
        control.setPortMap(&map);
        const QString entry = portsFolder + QStringLiteral("/COM%1").arg(kPortNumber);
        QFile::remove(entry);
        QFile::link(QString::fromStdString(pty.slavePath()), entry);
        control.InitProperties();
        control.setDevicePort(kPortNumber);
        control.setDeviceOpen(true);
        if (!control.DeviceOpen()) {
            std::fprintf(stderr, "the control did not open %s\n", pty.slavePath().c_str());
            std::exit(2);
        }
    }
    ~OpenControl() { control.setDeviceOpen(false); }

    void runUntil(const int &count, int target)
    {
        while (count < target)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
};

Results controlLatency(const QString &folder)
{
    Pty pty = openPty();
    OpenControl c(folder, pty);
    LatencyWriter writer(pty.master());
    Results r;
    int count = 0;
    c.site.onData = [&](const QString &) {
        r.latencies.push_back(writer.seen());
        ++count;
    };
    writer.start();
    c.runUntil(count, kBlockSamples);
    writer.join();
    return r;
}

Results controlThroughput(const QString &folder)
{
    Pty pty = openPty();
    OpenControl c(folder, pty);
    Results r;
    int count = 0;
    c.site.onData = [&](const QString &text) {
        const unsigned sequence = QStringView(text).mid(kSequenceOffset, 16).toUInt(nullptr, 16);
        r.intact = r.intact && text.size() == kMessageLength && sequence == unsigned(count);
        ++count;
    };
    double startedAt = 0;
    std::thread writer = throughputWriter(pty.master(), &startedAt);
    const double cpu0 = threadCpuNow();
    c.runUntil(count, kThroughputMessages);
    const double endedAt = now();
    r.cpuPerMessage = (threadCpuNow() - cpu0) / kThroughputMessages;
    writer.join();
    r.rate = kThroughputMessages / (endedAt - startedAt);
    return r;
}

// CPU share of one core over a call that waits.
template <typename Call>
double cpuShare(Call call, double *wall)
{
    const double cpu0 = cpuNow();
    const double wall0 = now();
    call();
    *wall = now() - wall0;
    return (cpuNow() - cpu0) / *wall;
}

int failures = 0;

void row(const char *what, const std::string &plain, const std::string &library,
         const std::string &ratio, const char *target, bool met)
{
    std::printf("| %-34s | %14s | %14s | %8s | %-22s | %-4s |\n", what, plain.c_str(),
                library.c_str(), ratio.c_str(), target, met ? "ok" : "MISS");
    if (!met)
        ++failures;
}

std::string format(const char *fmt, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir ports;
    // --profile: the control's throughput runs alone, for a profiler to look at.
    if (argc > 1 && std::strcmp(argv[1], "--profile") == 0) {
        for (int i = 0; i < 10; ++i)
            if (argc > 2) {
                std::printf("control %.0f messages/s\n", controlThroughput(ports.path()).rate);
            } else {
                const Results p = plainThroughput();
                const Results l = controlThroughput(ports.path());
                std::printf("plain %.0f messages/s %.2f us/message, control %.0f messages/s %.2f "
                            "us/message\n",
                            p.rate, p.cpuPerMessage * 1e6, l.rate, l.cpuPerMessage * 1e6);
            }
        return 0;
    }

    std::printf("serial link over a pty: %d latency samples, %d x %d-character messages, "
                "median of %d throughput runs\n\n",
                kLatencySamples, kThroughputMessages, kMessageLength, kRounds);

    Results plainLat, libLat;
    for (int i = 0; i < kLatencyBlocks; ++i) {
        const Results p = plainLatency();
        const Results l = controlLatency(ports.path());
        plainLat.latencies.insert(plainLat.latencies.end(), p.latencies.begin(), p.latencies.end());
        libLat.latencies.insert(libLat.latencies.end(), l.latencies.begin(), l.latencies.end());
    }

    std::vector<double> plainRates, libRates, plainCpu, libCpu;
    bool plainIntact = true, libIntact = true;
    long libThrown = 0;
    for (int i = 0; i < kRounds; ++i) {
        const Results p = plainThroughput();
        const long thrownBefore = exceptionsThrown().load();
        const Results l = controlThroughput(ports.path());
        libThrown += exceptionsThrown().load() - thrownBefore;
        plainRates.push_back(p.rate);
        libRates.push_back(l.rate);
        plainCpu.push_back(p.cpuPerMessage);
        libCpu.push_back(l.cpuPerMessage);
        plainIntact = plainIntact && p.intact;
        libIntact = libIntact && l.intact;
    }

    // Idle waits: a send nobody answers, then Wait 2.
    double sendWall = 0, waitWall = 0, sendCpu = 0, waitCpu = 0;
    {
        Pty pty = openPty();
        OpenControl c(ports.path(), pty);
        QString command = QStringLiteral("0003");
        sendCpu = cpuShare([&] { c.control.SendData(command); }, &sendWall);
        qint16 seconds = 2;
        waitCpu = cpuShare([&] { c.control.Wait(seconds); }, &waitWall);
    }

    const double plainMedian = median(plainLat.latencies) * 1e6;
    const double libMedian = median(libLat.latencies) * 1e6;
    const double plainP99 = percentile(plainLat.latencies, 0.99) * 1e6;
    const double libP99 = percentile(libLat.latencies, 0.99) * 1e6;
    const double plainRate = median(plainRates);
    const double libRate = median(libRates);

    std::printf("| %-34s | %14s | %14s | %8s | %-22s | %-4s |\n", "figure", "plain C loop",
                "ctlVelorin", "ratio", "target", "");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(16, '-').c_str(),
                std::string(16, '-').c_str(), std::string(10, '-').c_str(),
                std::string(24, '-').c_str(), std::string(6, '-').c_str());
    row("latency, median (us)", format("%.1f", plainMedian), format("%.1f", libMedian),
        format("%.2fx", libMedian / plainMedian), "<= 2x plain", libMedian <= 2 * plainMedian);
    row("latency, 99th percentile (us)", format("%.1f", plainP99), format("%.1f", libP99),
        format("%.2fx", libP99 / plainP99), "<= 1000 us", libP99 <= 1000);
    row("throughput (messages/s)", format("%.0f", plainRate), format("%.0f", libRate),
        format("%.2fx", libRate / plainRate), ">= 0.6x plain", libRate >= 0.6 * plainRate);
    row("reader CPU per message (us)", format("%.2f", median(plainCpu) * 1e6),
        format("%.2f", median(libCpu) * 1e6), format("%.2fx", median(libCpu) / median(plainCpu)),
        "(for the record)", true);
    row("messages lost or out of order", plainIntact ? "none" : "SOME", libIntact ? "none" : "SOME",
        "", "none", plainIntact && libIntact);
    row("exceptions thrown per message", "",
        format("%.2f", double(libThrown) / (kRounds * kThroughputMessages)), "", "none",
        libThrown == 0);
    row("CPU in SendData without answer", "", format("%.3f %%", sendCpu * 100),
        format("%.2fs", sendWall), "<= 0.5 % of a core", sendCpu <= 0.005);
    row("CPU in Wait 2", "", format("%.3f %%", waitCpu * 100), format("%.2fs", waitWall),
        "<= 0.5 % of a core", waitCpu <= 0.005);
    return failures == 0 ? 0 : 1;
}
