#include "reader_host.h"

#include "card_number_mask.h"

#include <velorin/com_client.h>
#include <velorin/command_framing.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include <QTimer>

namespace velorin::cli {

ReaderHost::ReaderHost()
    // Built in, not created by class name: a diagnostic tool must work whatever the class
    // registry says.
    : m_control(std::make_unique<ctlVelorin>(this))
{
    m_control->InitProperties();
}

ReaderHost::~ReaderHost()
{
    close();
}

QString ReaderHost::framed(const QString &command, bool withLength)
{
    return framedCommand(command, withLength);
}

void ReaderHost::open(qint16 port, const QString &lineSettings)
{
    m_control->setDevicePort(port);
    if (!lineSettings.isEmpty())
        m_control->setDeviceSettings(lineSettings);
    m_control->setDeviceOpen(true);
}

void ReaderHost::reopen()
{
    m_control->setDeviceOpen(true);
}

void ReaderHost::close()
{
    try {
        if (m_control->DeviceOpen())
            m_control->setDeviceOpen(false);
        // During a scan the control remembers the port as closed while it tries one: the
        // component lets that one go, lock file included.
        if (m_control->comClient().IsOpen())
            m_control->comClient().setIsOpen(false);
    } catch (const RuntimeError &) {
        // Closing gives up the device whatever else happens; nothing is left to do.
    }
}

bool ReaderHost::isOpen() const
{
    return m_control->DeviceOpen();
}

QString ReaderHost::portName() const
{
    return m_control->comClient().PortName();
}

QString ReaderHost::devicePath() const
{
    return m_control->comClient().devicePath();
}

QString ReaderHost::lineSettings() const
{
    return m_control->DeviceSettings();
}

bool ReaderHost::request(const QString &command, bool withLength, int timeoutMs, QString *response)
{
    m_control->setRXTimeOut(timeoutMs);
    QVariant result;
    const bool sent = withLength ? m_control->SendDataSync(command, result)
                                 : m_control->SendDataSyncWlen(command, result);
    *response = maskCardNumbers(result.toString());
    return sent;
}

bool ReaderHost::send(const QString &command, bool withLength)
{
    QString text = command;
    return withLength ? m_control->SendData(text) : m_control->SendDataWlen(text);
}

qint16 ReaderHost::scan(qint16 timeoutSeconds, const std::function<void(const QString &)> &trying)
{
    // The scan reports nothing while it runs, but it waits on each port it could open with
    // events flowing; the component then names that port and has it open.
    QString lastSeen;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const ComClient &port = m_control->comClient();
        if (port.IsOpen() && port.PortName() != lastSeen) {
            lastSeen = port.PortName();
            trying(lastSeen);
        }
    });
    watch.start();
    qint16 startPort = 1;
    qint16 timeout = timeoutSeconds;
    return m_control->ScanPorts(startPort, timeout);
}

QString ReaderHost::scanAnswer() const
{
    return maskCardNumbers(m_control->CommandOutput());
}

void ReaderHost::raiseEvent(qint32 eventId, const QVariantList &arguments)
{
    if (eventId == OnDataReceivedId) {
        const ReaderMessage message = takeMessage(arguments.value(0).toString());
        if (messageReceived)
            messageReceived(message);
    } else if (eventId == OnErrorId && errorOccurred) {
        errorOccurred(arguments.value(0).toInt(), arguments.value(1).toString());
    }
}

ReaderMessage ReaderHost::takeMessage(const QString &text)
{
    ReaderMessage message;
    message.time = QDateTime::currentDateTimeUtc();
    message.text = maskCardNumbers(text);
    if (text.contains(QLatin1Char('|'))) {
        // The card fields were parsed from this message just before it was announced.
        qint16 track = 1;
        message.track1 = maskCardNumbers(m_control->GetTrackMasked(track));
        track = 2;
        message.track2 = maskCardNumbers(m_control->GetTrackMasked(track));
        track = 3;
        message.track3 = maskCardNumbers(m_control->GetTrackMasked(track));
        message.firstName = m_control->GetFNameMasked();
        message.lastName = m_control->GetLNameMasked();
        message.serialNumber = maskCardNumbers(m_control->DeviceSerialNum());
        message.keySerialNumber = maskCardNumbers(m_control->DUKPTKSN());
        message.fluxsignStatus = m_control->FSignStatus();
        // A command's answer may hold a "|" too, but none of the card's fields.
        for (const QString *field : {&message.track1, &message.track2, &message.track3, &message.firstName,
                                     &message.lastName, &message.serialNumber, &message.keySerialNumber})
            message.hasFields = message.hasFields || !field->isEmpty();
    }
    // A parse keeps what it does not reach; emptied here, no field of one message can show up
    // with a later one.
    m_control->ClearBuffer();
    return message;
}

} // namespace velorin::cli
