// The Reader's port scan: every present port of the map in turn, opened and sent the reader's
// probe; the first that answers is the result. It runs from the event loop, one port at a time,
// and tells of each port as it goes.
#include "reader/reader_p.h"

#include <velorin/com_client.h>
#include <velorin/command_framing.h>
#include <velorin/runtime_error.h>

#include <QEventLoop>
#include <QScopedValueRollback>

#include <algorithm>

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
    // The ports velorin serve holds are tried through it, those it does not know of too.
    QString trouble;
    if (std::unique_ptr<ServiceBackend> backend = connectToService(&trouble)) {
        scan.service = backend.release();
        scan.service->setParent(q);
        QObject::connect(scan.service, &ServiceBackend::answered, q,
                         [this](qint64 id, const QString &answer) {
                             onScanServiceReply(id, true, answer, 0, QString());
                         });
        QObject::connect(scan.service, &ServiceBackend::failed, q,
                         [this](qint64 id, int number, const QString &text) {
                             onScanServiceReply(id, false, QString(), number, text);
                         });
        if (only.isEmpty()) {
            for (const ServiceBackend::ServedPort &served : scan.service->servedPorts()) {
                const bool listed = std::any_of(
                    scan.ports.cbegin(), scan.ports.cend(),
                    [&](const PortEntry &entry) { return entry.number == served.port; });
                if (!listed && servesOurDevice(served)) {
                    PortEntry entry;
                    entry.number = served.port;
                    entry.name = QStringLiteral("COM%1").arg(served.port);
                    entry.devicePath = served.device;
                    scan.ports.append(entry);
                }
            }
        }
    }
    failRequests(PortNotOpen,
                 QStringLiteral("%1: a port scan began before the answer came")
                     .arg(standardErrorText(PortNotOpen)));
    closeService(); // an open port is closed first, whichever way it was reached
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
        if (servedByScan(entry.number)) {
            const ServiceBackend::ServedPort served = *scan.service->served(entry.number);
            scan.probing = entry.number;
            Q_EMIT q->scanProgress(entry.number, Reader::ScanStep::Trying, 0,
                                   QStringLiteral("%1 through velorin serve")
                                       .arg(served.device.isEmpty() ? entry.name : served.device));
            if (!alive || scan.probing != entry.number)
                return;
            scan.probeId = scan.service->send(entry.number, kProbe, true, qMax(1, scan.timeoutMs));
            if (scan.probeId == 0) {
                const RuntimeError closed = scan.service->closedError();
                scan.probing = -1;
                Q_EMIT q->scanProgress(entry.number, Reader::ScanStep::Skipped,
                                       int(closed.number()), closed.description());
                continue;
            }
            // The service times the probe; this only guards against one that never replies.
            scan.silence.start(qMin(scan.timeoutMs, ServiceBackend::kLongestTimeoutMs)
                               + kServiceReplyMarginMs);
            return;
        }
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
            const RuntimeError told = opened ? e : toldWhenServed(e, entry.number);
            Q_EMIT q->scanProgress(entry.number,
                                   opened ? Reader::ScanStep::Silent : Reader::ScanStep::Skipped,
                                   int(told.number()), told.description());
        }
    }
}

bool ReaderPrivate::servedByScan(int number) const
{
    if (!scan.service)
        return false;
    const std::optional<ServiceBackend::ServedPort> served = scan.service->served(number);
    return served && servesOurDevice(*served);
}

void ReaderPrivate::onScanServiceReply(qint64 id, bool ok, const QString &answer, qint32 number,
                                       const QString &text)
{
    if (!scan.running || id != scan.probeId || scan.probing < 0)
        return;
    scan.probeId = 0;
    if (ok) {
        onProbeAnswered(answer);
        return;
    }
    scan.silence.stop();
    const int tried = std::exchange(scan.probing, -1);
    // No answer in the scan's time is silence, as on a port of its own; any other error (the
    // service's reader lost, not open) skips the port with the service's reason.
    const QPointer<Reader> alive(q);
    if (number == NoAnswer)
        Q_EMIT q->scanProgress(tried, Reader::ScanStep::Silent, 0, QString());
    else
        Q_EMIT q->scanProgress(tried, Reader::ScanStep::Skipped, int(number), text);
    if (alive)
        probeNextPort();
}

void ReaderPrivate::onProbeAnswered(const QString &message)
{
    // Stopped first, so the silence timer cannot run out for a port that has answered.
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
    if (std::exchange(scan.probeId, 0) != 0) {
        // The service did not reply to the probe in time.
        Q_EMIT q->scanProgress(silent, Reader::ScanStep::Silent, NoAnswer,
                               QStringLiteral("%1 did not reply").arg(scan.service->serviceName()));
        if (alive)
            probeNextPort();
        return;
    }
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
    scan.probeId = 0;
    if (found > 0 && servedByScan(found)) {
        // Found through the service: opened through it, subscribed on the scan's connection.
        std::unique_ptr<ServiceBackend> backend(std::exchange(scan.service, nullptr));
        QObject::disconnect(backend.get(), nullptr, q, nullptr);
        backend->setParent(nullptr);
        try {
            const QScopedValueRollback holding(holdingNotices, true);
            control->setDevicePort(qint16(found));
        } catch (const RuntimeError &) { }
        const ServiceOpening opening = openThroughService(std::move(backend));
        if (opening.outcome != ServiceOpening::Opened) {
            fail(opening.number, opening.text);
            found = -1;
        }
    }
    dropConnection(scan.service);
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
    // Connecting after scan() misses nothing, since the first probe is queued for the event loop.
    // The result stays -1 when no port answers.
    QObject::connect(this, &Reader::scanFinished, &loop, [&](int port) {
        found = port;
        loop.quit();
    });
    return d->runLoop(loop) ? found : -1;
}

} // namespace velorin
