// Reconnecting: a lost link opened again by itself, on the device that was lost, as soon as
// that device is seen back.
#include "reader/reader_p.h"

#include <velorin/com_client.h>
#include <velorin/user_folders.h>

#include <QFileInfo>
#include <QScopedValueRollback>

namespace velorin {

namespace {

// How often a lost link is tried when nothing was seen of its device: soon after a Bluetooth
// reader is back in range, without a busy loop while it is away.
constexpr int kRetryIntervalMs = 500;

} // namespace

void ReaderPrivate::startRetrying()
{
    retrying = true;
    // Still subscribed: the service opens its reader again, and tells.
    if (service) {
        sync();
        return;
    }
    retry.setInterval(kRetryIntervalMs);
    retry.start();
    // The device's folder (/dev for /dev/rfcomm0), the ports folder, whose entry may be pointed
    // at the device anew, and the service's socket folder, where a service coming back appears.
    const ComClient &link = control->comClient();
    QStringList folders{link.portMap().portsFolder()};
    const QString device = awaitService ? serviceDevice : link.devicePath();
    if (!device.isEmpty())
        folders.append(QFileInfo(device).absolutePath());
    if (const QString socket = serviceSocketPath(); !direct && !socket.isEmpty())
        folders.append(QFileInfo(socket).absolutePath());
    watch = std::make_unique<DeviceWatch>(folders);
    QObject::connect(watch.get(), &DeviceWatch::changed, q, [this] { tryReopen(); });
    sync();
}

bool ReaderPrivate::stopRetrying()
{
    if (!retrying)
        return true;
    retrying = false;
    awaitService = false;
    retry.stop();
    watch.reset();
    refusedReason.clear();
    // A subscription kept while the service's reader was lost ends with the retrying.
    if (service && !serviceOpen)
        closeService();
    return sync();
}

void ReaderPrivate::endRetrying()
{
    retrying = false;
    awaitService = false;
    retry.stop();
    watch.reset();
    refusedReason.clear();
}

void ReaderPrivate::tryReopen()
{
    if (!retrying || service)
        return;
    const QPointer<Reader> alive(q);
    // The service may hold the port now, or again: through it, when it has the reader open.
    if (serviceStuck.hasExpired()) {
        const ServiceOpening opening = openThroughService();
        if (!alive)
            return;
        if (opening.outcome == ServiceOpening::Opened) {
            endRetrying();
            if (sync() && alive)
                Q_EMIT q->linkBack(serviceDevice);
            return;
        }
        if (opening.outcome == ServiceOpening::Refused)
            return; // the service has the port, and will say when its reader is back
    }
    // The port stays the service's: a Reader that took it while the service restarts would keep
    // the service, and every page and program it serves, from it.
    if (awaitService)
        return;
    ComClient &link = control->comClient();
    try {
        if (!link.reopen()) {
            // Another device where the lost one was: told once, and the retrying goes on.
            if (link.lastErrorText() != refusedReason) {
                refusedReason = link.lastErrorText();
                Q_EMIT q->linkRefused(link.devicePath(), refusedReason);
            }
            return;
        }
    } catch (const RuntimeError &) {
        return; // not back yet
    }
    endRetrying();
    // The component is open again; the control's member follows it (opening an open port
    // does nothing, so what the device sent as it came back stays).
    attempt([&] { control->setDeviceOpen(true); });
    if (alive)
        Q_EMIT q->linkBack(link.devicePath());
}

bool Reader::reconnect() const { return d->reconnect; }

void Reader::setReconnect(bool reconnect)
{
    if (!d->beginCall() || reconnect == d->reconnect)
        return;
    d->reconnect = reconnect;
    const QPointer<Reader> alive(this);
    Q_EMIT reconnectChanged(reconnect);
    if (alive && !reconnect)
        d->stopRetrying();
}

Reader::LinkState Reader::linkState() const { return d->linkState; }

} // namespace velorin
