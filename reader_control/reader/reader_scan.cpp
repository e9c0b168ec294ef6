// The Reader's port scan: every present port of the map in turn, opened and sent the reader's
// probe; the first that answers is the result. It runs from the event loop, one port at a time,
// and tells of each port as it goes.
#include "reader/reader_p.h"

#include <velorin/com_client.h>
#include <velorin/command_framing.h>
#include <velorin/runtime_error.h>

#include <QEventLoop>
#include <QScopedValueRollback>

namespace velorin {

namespace {
const QString kProbe = QStringLiteral("0003");
} // namespace

void ReaderPrivate::startScan(int timeoutMs, const QList<int> &only)
{
    if (!stopRetrying()) // the scan chooses the port now
        return;
    scan.running = true;
    scan.timeoutMs = qMax(0, timeoutMs);
    scan.portBefore = control->DevicePort();
    scan.ports.clear();
    scan.next = 0;
    scan.probing = -1;
    const PortMap map = control->comClient().portMap();
    if (only.isEmpty()) {
        const QList<PortEntry> entries = map.entries();
        for (const PortEntry &entry : entries)
            if (entry.deviceExists)
                scan.ports.append(entry);
    }
    for (const int number : only) {
        // A port the map lacks is tried all the same: opening it fails and tells why.
        const QString name = QStringLiteral("COM%1").arg(number);
        PortEntry entry = map.entryFor(name).value_or(PortEntry());
        if (entry.number == 0) {
            entry.number = number;
            entry.name = name;
            entry.deviceExists = false;
        }
        scan.ports.append(entry);
    }
    failRequests(PortNotOpen,
                 QStringLiteral("%1: a port scan began before the answer came")
                     .arg(standardErrorText(PortNotOpen)));
    {
        // The port moves from entry to entry; the host hears only where the scan ends.
        const QScopedValueRollback holding(holdingNotices, true);
        try {
            if (control->DeviceOpen())
                control->setDeviceOpen(false);
        } catch (const RuntimeError &) {
            // Closing gives up the port whatever happens.
        }
    }
    Q_EMIT q->scanningChanged(true);
    // From the event loop: scan() returns before the first port is tried.
    QMetaObject::invokeMethod(
        q, [this] { probeNextPort(); }, Qt::QueuedConnection);
}

void ReaderPrivate::probeNextPort()
{
    const QPointer<Reader> alive(q);
    while (alive && scan.running && scan.probing < 0) {
        if (scan.next >= scan.ports.size()) {
            finishScan(-1);
            return;
        }
        const PortEntry entry = scan.ports.at(scan.next++);
        QString framed;
        try {
            const QScopedValueRollback holding(holdingNotices, true);
            if (control->DeviceOpen())
                control->setDeviceOpen(false);
            control->setDevicePort(qint16(entry.number));
            control->setDeviceOpen(true);
            if (!control->DeviceOpen())
                throw RuntimeError(DeviceUnavailable,
                                   QStringLiteral("%1 did not open").arg(entry.name));
            framed = framedCommand(kProbe, true);
            scan.probing = entry.number;
            Q_EMIT q->scanProgress(entry.number, Reader::ScanStep::Trying, 0, entry.devicePath);
            if (!alive || scan.probing != entry.number)
                return;
            control->comClient().WriteOutput(framed);
            scan.silence.start(scan.timeoutMs);
        } catch (const RuntimeError &e) {
            const bool opened = scan.probing == entry.number;
            scan.probing = -1;
            Q_EMIT q->scanProgress(entry.number,
                                   opened ? Reader::ScanStep::Silent : Reader::ScanStep::Skipped,
                                   int(e.number()), e.description());
        }
    }
}

void ReaderPrivate::onProbeAnswered(const QString &message)
{
    scan.silence.stop();
    const int found = std::exchange(scan.probing, -1);
    const QPointer<Reader> alive(q);
    Q_EMIT q->scanProgress(found, Reader::ScanStep::Answered, 0, swipeFrom(message).message());
    if (alive)
        finishScan(found);
}

void ReaderPrivate::onProbeSilent()
{
    const int silent = std::exchange(scan.probing, -1);
    if (silent < 0)
        return;
    const QPointer<Reader> alive(q);
    Q_EMIT q->scanProgress(silent, Reader::ScanStep::Silent, 0, QString());
    if (!alive)
        return;
    try {
        const QScopedValueRollback holding(holdingNotices, true);
        control->setDeviceOpen(false);
    } catch (const RuntimeError &) { }
    probeNextPort();
}

void ReaderPrivate::finishScan(int found)
{
    scan.running = false;
    scan.silence.stop();
    scan.probing = -1;
    if (found < 0) {
        // Nothing answered: the port as it was, closed.
        try {
            const QScopedValueRollback holding(holdingNotices, true);
            if (control->DeviceOpen())
                control->setDeviceOpen(false);
            control->setDevicePort(qint16(scan.portBefore));
        } catch (const RuntimeError &) { }
    }
    const QPointer<Reader> alive(q);
    if (!sync())
        return;
    Q_EMIT q->scanningChanged(false);
    if (alive)
        Q_EMIT q->scanFinished(found);
}

bool Reader::scan(int timeoutMs) { return scan(timeoutMs, {}); }

bool Reader::scan(int timeoutMs, const QList<int> &ports)
{
    if (!d->beginCall())
        return false;
    if (d->scan.running) {
        d->fail(InvalidProcedureCall,
                QStringLiteral("%1: a port scan is already running")
                    .arg(standardErrorText(InvalidProcedureCall)));
        return false;
    }
    d->startScan(timeoutMs, ports);
    return true;
}

int Reader::scanAndWait(int timeoutMs)
{
    if (!scan(timeoutMs))
        return -1;
    QEventLoop loop;
    int found = -1;
    QObject::connect(this, &Reader::scanFinished, &loop, [&](int port) {
        found = port;
        loop.quit();
    });
    return d->runLoop(loop) ? found : -1;
}

} // namespace velorin
