// Resources over a long session: open file descriptors and resident memory of a host whose
// control receives 10,000 swipes and then loses its link 100 times (each time the device comes
// back as a new pseudo-terminal under the same port, and the host opens it again). Both must
// stay flat once the first swipes have warmed the caches up.
//
// Prints the figures after each block; exits with 1 when descriptors leaked or resident memory
// grew by more than 1 MiB over the session.
#include "pty_link.h"

#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace velorin;

namespace {

constexpr int kSwipes = 10000; // the defaults; the command line may ask for more
constexpr int kHangUps = 100;
constexpr int kWarmUp = 200;
constexpr int kPortNumber = 201;
constexpr long kMemoryToleranceKiB = 1024;

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Runs the event loop until condition holds; a stuck session ends the benchmark.
void runUntil(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the control did not deliver in time\n");
            std::exit(2);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    }
}

class Session
{
public:
    explicit Session(const QString &portsFolder)
        : m_entry(portsFolder + QStringLiteral("/COM%1").arg(kPortNumber)),
          m_map(portsFolder, false)
    {
        m_control.setPortMap(&m_map);
        m_site.onData = [this](const QString &) { ++m_received; };
        m_site.onError = [this](int number) {
            if (number == LinkLost)
                ++m_lost;
            else
                std::fprintf(stderr, "OnError %d\n", number);
        };
        m_control.InitProperties();
        m_control.setDevicePort(kPortNumber);
        plugIn();
    }
    ~Session() { m_control.setDeviceOpen(false); }

    void swipe(unsigned sequence)
    {
        const int before = m_received;
        writeAll(m_pty->master(), message(sequence));
        runUntil([&] { return m_received > before; });
    }

    // The link goes, the device comes back as a new pty, and the host opens the port again.
    void loseLinkAndReopen()
    {
        const int before = m_lost;
        m_pty->closeMaster();
        runUntil([&] { return m_lost > before; });
        plugIn();
    }

private:
    void plugIn()
    {
        m_pty = std::make_unique<Pty>(openPty());
        QFile::remove(m_entry);
        QFile::link(QString::fromStdString(m_pty->slavePath()), m_entry);
        m_control.setDeviceOpen(true);
        if (!m_control.DeviceOpen()) {
            std::fprintf(stderr, "the control did not open %s\n", m_pty->slavePath().c_str());
            std::exit(2);
        }
    }

    QString m_entry;
    PortMap m_map;
    BenchSite m_site;
    ctlVelorin m_control{&m_site};
    std::unique_ptr<Pty> m_pty;
    int m_received = 0;
    int m_lost = 0;
};

struct Sample
{
    int fds;
    long rssKiB;
};

Sample sample() { return {openDescriptors(), residentKiB()}; }

void print(const char *phase, int done, const Sample &s, const Sample &base)
{
    std::printf("%-10s %6d   %4d fds (%+d)   %7ld KiB (%+ld)\n", phase, done, s.fds,
                s.fds - base.fds, s.rssKiB, s.rssKiB - base.rssKiB);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // resource_bench [SWIPES [HANG-UPS]]
    const int swipes = argc > 1 ? std::max(1, std::atoi(argv[1])) : kSwipes;
    const int hangUps = argc > 2 ? std::max(1, std::atoi(argv[2])) : kHangUps;
    QTemporaryDir ports;

    Session session(ports.path());
    unsigned sequence = 0;
    for (int i = 0; i < kWarmUp; ++i)
        session.swipe(sequence++);
    session.loseLinkAndReopen();
    // The pty of the previous link goes with its last descriptor; let the loop settle first.
    QCoreApplication::processEvents();
    const Sample base = sample();
    std::printf("%d swipes of %d characters, then %d hang-ups, after %d swipes and one hang-up to "
                "warm up\n\n",
                swipes, kMessageLength, hangUps, kWarmUp);
    print("start", 0, base, base);

    Sample peak = base;
    auto record = [&](const char *phase, int done) {
        const Sample s = sample();
        peak.fds = std::max(peak.fds, s.fds);
        peak.rssKiB = std::max(peak.rssKiB, s.rssKiB);
        print(phase, done, s, base);
    };
    for (int i = 1; i <= swipes; ++i) {
        session.swipe(sequence++);
        if (i % (swipes / 10 > 0 ? swipes / 10 : 1) == 0)
            record("swipes", i);
    }
    for (int i = 1; i <= hangUps; ++i) {
        session.loseLinkAndReopen();
        session.swipe(sequence++);
        if (i % (hangUps / 10 > 0 ? hangUps / 10 : 1) == 0)
            record("hang-ups", i);
    }
    const Sample end = sample();
    std::printf("\nend: %d fds (%+d, peak %+d), %ld KiB resident (%+ld, peak %+ld)\n", end.fds,
                end.fds - base.fds, peak.fds - base.fds, end.rssKiB, end.rssKiB - base.rssKiB,
                peak.rssKiB - base.rssKiB);
    const bool flat = end.fds == base.fds && end.rssKiB - base.rssKiB <= kMemoryToleranceKiB;
    std::printf("%s\n", flat ? "flat" : "NOT FLAT");
    return flat ? 0 : 1;
}
