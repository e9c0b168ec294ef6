// Reconnecting: a lost link opened again by itself, on the device that was lost, as soon as
// that device is seen back.
#include "reader/reader_p.h"

#include <velorin/com_client.h>

#include <QFileInfo>

namespace velorin {

namespace {

// How often a lost link is tried when nothing was seen of its device: soon after a Bluetooth
// reader is back in range, without a busy loop while it is away.
constexpr int kRetryIntervalMs = 500;

} // namespace

void ReaderPrivate::startRetrying()
{
    retrying = true;
    retry.setInterval(kRetryIntervalMs);
    retry.start();
    // The device's folder (/dev for /dev/rfcomm0) and the ports folder, whose entry may be
    // pointed at the device anew.
    const ComClient &link = control->comClient();
    const QString device = link.devicePath();
    watch = std::make_unique<DeviceWatch>(
        QStringList{QFileInfo(device).absolutePath(), link.portMap().portsFolder()});
    QObject::connect(watch.get(), &DeviceWatch::changed, q, [this] { tryReopen(); });
    sync();
}

bool ReaderPrivate::stopRetrying()
{
    if (!retrying)
        return true;
    retrying = false;
    retry.stop();
    watch.reset();
    refusedReason.clear();
    return sync();
}

void ReaderPrivate::tryReopen()
{
    if (!retrying)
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
    const QPointer<Reader> alive(q);
    retrying = false;
    retry.stop();
    watch.reset();
    refusedReason.clear();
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
