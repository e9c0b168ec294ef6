// A host on the reader control, written as an application would write it, that speaks the
// reader command protocol of the shared peer benchmark: one command a line on stdin, one JSON
// line each on stdout.
//
//   peer_reader DEVICE
//
//   tput N L DEADLINE_MS   count N messages of body length L, each checked (length, counter
//                          field one above the last), until N came or the deadline passed
//   lat K L DEADLINE_MS    as tput, plus the delivery time of each; answers every message
//                          with "!" on the device
//   idle MS                the control's own Wait, with the port open
//   frame WINDOW_MS        every message that arrives within the window, whole
//   quit                   (or end of input)
//
// The device is reached as the control reaches any port: COM n of a private ports folder,
// whose entry links to DEVICE. The acknowledgement "!" goes out through a second descriptor
// of the device: the control's own sends all wait for an answer, which the benchmark's device
// never gives.
#include "peer_protocol.h"

#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace velorin;
using peer::jsonString;
using peer::monoNs;
using peer::printLine;

namespace {

constexpr qint16 kPortNumber = 1;

// The message's counter, its fields found with Qt's own search, as an application would.
long counterOf(QStringView body)
{
    return peer::counterOf(body.utf16(), std::size_t(body.size()),
                           [body](const char16_t *from, const char16_t *end) {
                               const qsizetype at = body.indexOf(u'|', from - body.utf16());
                               return at < 0 ? end : body.utf16() + at;
                           });
}

// The host: it answers the control's events and runs its own event loop for each phase; the
// site's other services keep their defaults.
class PeerSite : public ControlSite
{
public:
    peer::Tally *tally = nullptr; // what the running phase counts
    QEventLoop *loop = nullptr;
    int ackDescriptor = -1;

    void raiseEvent(qint32 eventId, const QVariantList &arguments) override
    {
        if (eventId == OnErrorId) {
            std::fprintf(stderr, "OnError %d: %s\n", arguments.value(0).toInt(),
                         qUtf8Printable(arguments.value(1).toString()));
            return;
        }
        if (eventId != OnDataReceivedId || !tally)
            return;
        onDataReceived(arguments.value(0).toString());
    }

private:
    void onDataReceived(const QString &message)
    {
        peer::Tally &t = *tally;
        t.delivered();
        // The message ends with its terminator; the body is what comes before it.
        const QStringView body = QStringView(message).chopped(message.endsWith(u'\r') ? 1 : 0);
        if (t.keepText)
            t.keep(body.toLatin1().toStdString());
        else
            t.check(std::size_t(body.size()), [body] { return counterOf(body); });
        if (t.done() && loop)
            loop->quit();
    }
};

// Runs the host's event loop until the phase has its messages or the deadline passes.
void runPhase(PeerSite &site, peer::Tally &tally, int64_t deadlineMs)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(int(deadlineMs));
    site.tally = &tally;
    site.loop = &loop;
    loop.exec();
    site.loop = nullptr;
    site.tally = nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    const QString device = QFile::decodeName(argv[argc - 1]);

    // The device becomes COM1 of a ports folder of our own, so no user setting is touched.
    QTemporaryDir ports;
    QFile::link(device, ports.filePath(QStringLiteral("COM%1").arg(kPortNumber)));
    const PortMap map(ports.path(), false);

    PeerSite site;
    // Opened before the control takes the device for itself.
    site.ackDescriptor = ::open(argv[argc - 1], O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (site.ackDescriptor < 0) {
        printLine("{\"error\":"
                  + jsonString(QStringLiteral("open %1: %2")
                                   .arg(device, QString::fromLocal8Bit(std::strerror(errno)))
                                   .toStdString())
                  + "}");
        return 1;
    }
    ctlVelorin control(&site);
    control.setPortMap(&map);
    try {
        control.InitProperties();
        control.setDevicePort(kPortNumber);
        control.setDeviceSettings(QStringLiteral("9600,N,8,1"));
        control.setDeviceOpen(true);
    } catch (const RuntimeError &e) {
        printLine(
            "{\"error\":"
            + jsonString(QStringLiteral("%1 %2").arg(e.number()).arg(e.description()).toStdString())
            + "}");
        return 1;
    }
    if (!control.DeviceOpen()) {
        printLine("{\"error\":\"the control did not open the device\"}");
        return 1;
    }
    printLine("{\"ready\":1,\"version\":\"Velorin " PEER_VELORIN_VERSION ", Qt " QT_VERSION_STR
              "\"}");

    peer::Command command;
    while (peer::readCommand(command)) {
        const std::string &cmd = command.name;
        const long a = command.a, b = command.b, c = command.c;
        if (cmd == "quit")
            break;
        peer::Tally tally;
        if (cmd == "tput" || cmd == "lat") {
            tally.limit = a;
            tally.bodyLength = std::size_t(b);
            if (cmd == "lat") {
                tally.ack = site.ackDescriptor;
                tally.deliveredAt.reserve(std::size_t(a));
            }
            const int64_t cpu0 = peer::ownCpuUs();
            printLine("{\"armed\":1}");
            runPhase(site, tally, c);
            printLine(tally.resultLine(cmd, peer::ownCpuUs() - cpu0));
        } else if (cmd == "idle") {
            site.tally = &tally;
            printLine("{\"armed\":1}");
            const int64_t cpu0 = peer::ownCpuUs(), t0 = monoNs();
            qint16 seconds = qint16((a + 999) / 1000);
            control.Wait(seconds);
            const int64_t t1 = monoNs(), cpu = peer::ownCpuUs() - cpu0;
            site.tally = nullptr;
            printLine("{\"phase\":\"idle\",\"cpu_us\":" + std::to_string(cpu)
                      + ",\"wall_us\":" + std::to_string((t1 - t0) / 1000)
                      + ",\"got\":" + (tally.n ? "1" : "0") + "}");
        } else if (cmd == "frame") {
            tally.keepText = true;
            printLine("{\"armed\":1}");
            runPhase(site, tally, a);
            // What waits in the control for its terminator is not a host's to see; a message
            // held back shows as one missing from msgs.
            printLine(tally.frameLine(0));
        } else {
            printLine("{\"error\":\"unknown command\"}");
        }
    }
    control.setDeviceOpen(false);
    ::close(site.ackDescriptor);
    return 0;
}
