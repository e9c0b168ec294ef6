// Many readers in one host: 1, 8 and 32 virtual readers, each on its own pty, each read by its
// own control, all in one process on one thread (a shop with many lanes, a test rig).
//
//   throughput  one writer thread feeds every pty at once, as fast as they take it, with
//               kThroughputMessages each; aggregate messages per second over all readers,
//               none may be lost or out of order on any reader
//   latency     one message at a time, to each reader in turn, each after the last was seen
//               and a short pause, while every other control stays open and listening; median
//               and 99th percentile over all deliveries
//   memory      resident set growth per control opened (created, port open, one message
//               received), and again after the throughput run
//
// Prints one table; exits with 1 when a message was lost or a figure misses its target
// (latency median at 32 readers within 2x of one reader, at most 256 KiB per control).
#include "pty_link.h"

#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <malloc.h>
#include <poll.h>

using namespace velorin;

namespace {

constexpr int kThroughputMessages = 2000; // per reader
constexpr int kLatencySamples = 1600;     // over all readers
constexpr int kReaderCounts[] = {1, 8, 32};

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Heap in use: unlike the resident set it does not hide a control that reuses memory an earlier
// run freed.
double heapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

// One lane: its pty and the control reading it.
struct Lane
{
    Pty pty = openPty();
    BenchSite site;
    PortMap map;
    std::unique_ptr<ctlVelorin> control;
    int seen = 0;
    bool intact = true;

    Lane(const QString &portsFolder, qint16 port) : map(portsFolder, false)
    {
        const QString entry = portsFolder + QStringLiteral("/COM%1").arg(port);
        QFile::remove(entry);
        QFile::link(QString::fromStdString(pty.slavePath()), entry);
        control = std::make_unique<ctlVelorin>(&site);
        control->setPortMap(&map);
        control->InitProperties();
        control->setDevicePort(port);
        control->setDeviceOpen(true);
        if (!control->DeviceOpen()) {
            std::fprintf(stderr, "the control did not open %s\n", pty.slavePath().c_str());
            std::exit(2);
        }
    }
    ~Lane() { control->setDeviceOpen(false); }
};

void runUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct Figures
{
    int readers = 0;
    double rate = 0;          // messages per second, all readers together
    double cpuPerMessage = 0; // seconds
    double latencyMedian = 0; // seconds
    double latencyP99 = 0;
    double kibPerControl = 0; // opened, one message each
    double heapKibPerControl = 0;
    double kibAfterRun = 0; // after the throughput run
    bool intact = true;
};

Figures measure(const QString &folder, int readers)
{
    Figures f;
    f.readers = readers;
    const long before = residentKiB();
    const double heapBefore = heapKiB();
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < readers; ++i)
        lanes.push_back(std::make_unique<Lane>(folder, qint16(100 + i)));

    // One message each, so every control has met the whole receive path once.
    const std::string one = message(0);
    for (auto &lane : lanes) {
        lane->site.onData = [l = lane.get()](const QString &) { ++l->seen; };
        writeAll(lane->pty.master(), one);
    }
    runUntil([&] {
        return std::all_of(lanes.begin(), lanes.end(), [](auto &l) { return l->seen == 1; });
    });
    f.kibPerControl = double(residentKiB() - before) / readers;
    f.heapKibPerControl = (heapKiB() - heapBefore) / readers;

    // Latency: one lane at a time, the others open and idle.
    std::vector<double> latencies;
    std::atomic<int> delivered{0};
    std::atomic<double> sentAt{0};
    for (auto &lane : lanes)
        lane->site.onData = [&](const QString &) {
            latencies.push_back(now() - sentAt.load());
            delivered.fetch_add(1);
            delivered.notify_one();
        };
    std::thread latencyWriter([&] {
        for (int i = 0; i < kLatencySamples; ++i) {
            for (int d = delivered.load(); d < i; d = delivered.load())
                delivered.wait(d);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            sentAt.store(now());
            writeAll(lanes[std::size_t(i % readers)]->pty.master(), one);
        }
    });
    runUntil([&] { return delivered.load() >= kLatencySamples; });
    latencyWriter.join();
    f.latencyMedian = median(latencies);
    f.latencyP99 = percentile(latencies, 0.99);

    // Throughput: every lane at once, from one writer thread.
    std::vector<std::string> streams(static_cast<std::size_t>(readers));
    for (auto &stream : streams) {
        stream.reserve(std::size_t(kThroughputMessages) * kMessageLength);
        for (int i = 0; i < kThroughputMessages; ++i)
            stream += message(unsigned(i));
    }
    for (auto &lane : lanes) {
        lane->seen = 0;
        lane->site.onData = [l = lane.get()](const QString &text) {
            const unsigned sequence =
                unsigned(QStringView(text).mid(kSequenceOffset, 16).toUInt(nullptr, 16));
            l->intact = l->intact && text.size() == kMessageLength && sequence == unsigned(l->seen);
            ++l->seen;
        };
    }
    double startedAt = 0;
    std::thread writer([&] {
        std::vector<std::size_t> done(std::size_t(readers), 0);
        std::vector<pollfd> fds;
        std::vector<std::size_t> lane; // which lane each entry of fds is
        startedAt = now();
        for (;;) {
            fds.clear();
            lane.clear();
            for (std::size_t i = 0; i < streams.size(); ++i) {
                if (done[i] < streams[i].size()) {
                    fds.push_back({lanes[i]->pty.master(), POLLOUT, 0});
                    lane.push_back(i);
                }
            }
            if (fds.empty())
                return;
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
                return;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & POLLOUT))
                    continue;
                const std::size_t i = lane[k];
                const std::string &s = streams[i];
                const ssize_t n = ::write(fds[k].fd, s.data() + done[i],
                                          std::min<std::size_t>(s.size() - done[i], 64 * 1024));
                if (n > 0)
                    done[i] += std::size_t(n);
            }
        }
    });
    const double cpu0 = cpuNow();
    runUntil([&] {
        return std::all_of(lanes.begin(), lanes.end(),
                           [](auto &l) { return l->seen >= kThroughputMessages; });
    });
    const double endedAt = now();
    const double cpu = cpuNow() - cpu0;
    writer.join();
    const double total = double(readers) * kThroughputMessages;
    f.rate = total / (endedAt - startedAt);
    f.cpuPerMessage = cpu / total; // the writer thread's CPU counts too: it is in this process
    f.kibAfterRun = double(residentKiB() - before) / readers;
    for (auto &lane : lanes)
        f.intact = f.intact && lane->intact;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir ports;

    std::vector<Figures> all;
    for (const int readers : kReaderCounts)
        all.push_back(measure(ports.path(), readers));

    std::printf("many readers in one process: %d messages per reader, %d latency samples\n\n",
                kThroughputMessages, kLatencySamples);
    std::printf("| readers | msg/s (all) | CPU us/msg | lat med us | lat p99 us | KiB/control | "
                "heap KiB/control | KiB/control after run | lost |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const Figures &f : all) {
        std::printf("| %d | %.0f | %.2f | %.1f | %.1f | %.0f | %.1f | %.0f | %s |\n", f.readers,
                    f.rate, f.cpuPerMessage * 1e6, f.latencyMedian * 1e6, f.latencyP99 * 1e6,
                    f.kibPerControl, f.heapKibPerControl, f.kibAfterRun,
                    f.intact ? "none" : "SOME");
        failures += !f.intact;
    }
    const Figures &single = all.front(), &most = all.back();
    const bool latencyMet = most.latencyMedian <= 2 * single.latencyMedian;
    const double memory = std::max(most.kibPerControl, most.heapKibPerControl);
    const bool memoryMet = memory <= 256;
    std::printf("\nlatency median at %d readers / 1 reader: %.2fx (target <= 2x) %s\n",
                most.readers, most.latencyMedian / single.latencyMedian,
                latencyMet ? "ok" : "MISS");
    std::printf(
        "memory per control at %d readers: %.0f KiB, the larger of resident and heap growth "
        "(target <= 256 KiB) %s\n",
        most.readers, memory, memoryMet ? "ok" : "MISS");
    failures += !latencyMet + !memoryMet;
    return failures == 0 ? 0 : 1;
}
