// Port discovery: try every listed port with the probe command until a reader answers.
#include "control/ctlVelorin_p.h"

#include "control/modBluetooth_p.h"

#include <velorin/com_client.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

#include <QPointer>
#include <QScopeGuard>

namespace velorin {

namespace {
// Opens the named port for a try; a port that cannot be opened (missing device, in use,
// refused settings) is not a reader, and the scan goes on with the next.
bool openForProbe(ComClient &port)
{
    try {
        port.setIsOpen(true);
    } catch (const RuntimeError &) {
        return false;
    }
    return port.IsOpen();
}
} // namespace

qint16 ctlVelorin::ScanPorts(qint16 &StartPort, qint16 &TimeOutPort)
{
    ComClient &port = *d->ctlComClient;
    d->m_intSendTimeOut = TimeOutPort;
    // Kept for callers that pass it; every listed port is tried from the first.
    StartPort = qint16(qBound(1, int(StartPort), 255));

    g_blnScanning() = true;
    // On every way out, failures included: announcements resume (for every control of the
    // thread, also when a handler destroyed this one), the remembered open state follows the
    // port, and the sends get their usual time-out back.
    const QPointer<const QObject> alive(d.get());
    const auto closing = qScopeGuard([this, &alive] {
        g_blnScanning() = false;
        if (!alive)
            return;
        d->m_intSendTimeOut = 3;
        try {
            d->m_DeviceOpen = d->ctlComClient->IsOpen();
        } catch (...) {
            d->m_DeviceOpen = false; // a component that cannot even say has nothing open
        }
    });

    // The ports PortList names, from the map the component resolves names in.
    const QList<PortEntry> entries = port.portMap().entries();
    const QString savedName = port.PortName();
    for (const PortEntry &entry : entries) {
        if (!entry.deviceExists)
            continue;
        port.setPortName(entry.name);
        const qint16 number = qint16(entry.number);
        if (!openForProbe(port))
            continue;
        d->startLink();
        QString probe = QStringLiteral("0003");
        ctlVelorinPrivate::WaitEnd end = ctlVelorinPrivate::WaitEnd::Done;
        d->sendAndWait(probe, true, &end);
        if (end == ctlVelorinPrivate::WaitEnd::Destroyed)
            return -1;
        if (end == ctlVelorinPrivate::WaitEnd::Quitting)
            break; // the application is ending: no further port is tried
        if (!d->m_CommandOutput.isEmpty()) {
            d->m_DevicePort = number; // the member only: the component already names this port
            return number;
        }
        port.setIsOpen(false);
    }
    port.setIsOpen(false);
    port.setPortName(savedName);
    return -1;
}

} // namespace velorin
