// Port discovery: try every listed port with the probe command until a reader answers.
#include "ctlVelorin_p.h"

#include "modBluetooth_p.h"

#include <velorin/automation.h>
#include <velorin/com_client.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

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
    // On every way out, failures included: announcements resume, the remembered open state
    // follows the port, and the sends get their usual time-out back.
    const auto closing = qScopeGuard([this] {
        g_blnScanning() = false;
        d->m_intSendTimeOut = 3;
        try {
            d->m_DeviceOpen = d->ctlComClient->IsOpen();
        } catch (...) {
            d->m_DeviceOpen = false; // a component that cannot even say has nothing open
        }
    });

    const QStringList entries = PortList().split(QLatin1Char('|'));
    const QString savedName = port.PortName();
    // Each name is followed by "|": the piece after the last one is not an entry.
    for (qsizetype i = 0; i + 1 < entries.size(); ++i) {
        port.setPortName(entries.at(i));
        const qint16 number = toInteger(port.PortName().mid(3));
        if (!openForProbe(port))
            continue;
        QString probe = QStringLiteral("0003");
        ctlVelorinPrivate::WaitEnd end = ctlVelorinPrivate::WaitEnd::Done;
        d->sendAndWait(probe, true, &end);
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
