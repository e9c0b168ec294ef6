// The serial component: one port over QSerialPort, named "COM" n through the port map.
//
// Received bytes are read into our own buffer as they arrive, so that a lost link (after which
// the port is closed) does not take waiting characters with it. SerialActivity reaches the
// control only while its thread processes events (in any loop, nested ones included), never
// from inside one of our own members: at once when the loop finds the device readable,
// otherwise when it finds the component's wake descriptor ready.
#include "serial/com_client_p.h"
#include "serial/uucp_lock_p.h"

#include "platform/user_paths_p.h"

#include <velorin/runtime_error.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>

#include <cerrno>
#include <limits>

// Debug output names lengths only, never what was sent or received.
Q_LOGGING_CATEGORY(lcVelorinSerial, "velorin.serial", QtWarningMsg)

namespace velorin {

namespace {

// How long a write or a close may wait for the device to take queued output. Anything still
// queued after that stays with the port and goes out while events are processed.
constexpr int OutputDrainMs = 2000;

QString openFailureHead(const QString &portName, const QString &devicePath)
{
    return QStringLiteral("%1: cannot open %2: ").arg(portName, devicePath);
}

// Every way an open can fail, mapped to the component's errors in one place.
[[noreturn]] void raiseOpenFailure(const QString &portName, const QString &devicePath,
                                   QSerialPort::SerialPortError error, const QString &reason)
{
    const QString head = openFailureHead(portName, devicePath);
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        raiseError(InvalidPortNumber, head + QStringLiteral("no such device (%1)").arg(reason));
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
        // QSerialPort reports both a refused open and a port locked by someone else as a
        // permission error; only the device's own permissions tell them apart.
        if (deviceAccessDenied(devicePath)) {
            const std::optional<DeviceOwnership> ownership = deviceOwnership(devicePath);
            raiseError(PathFileAccessError,
                       head + QStringLiteral("permission denied (%1)").arg(reason)
                           + (ownership ? QStringLiteral("; ") + accessAdvice(devicePath, *ownership) : QString()));
        }
        raiseError(PortAlreadyOpen,
                   head + QStringLiteral("the port is in use by another program (%1)").arg(reason));
    default:
        raiseError(DeviceUnavailable, head + reason);
    }
}

QString describeLineSettingsFailure(const QString &text, const QString &why)
{
    return QStringLiteral("Invalid property value: line settings \"%1\": %2").arg(text, why);
}

// A driver that cannot do a setting often just keeps its own (a pty stays at 8 data bits, no
// parity); QSerialPort notices on reading back but has no OS reason to give.
QString refusalReason(const QSerialPort &port, const QString &devicePath)
{
    const QString reason = port.error() == QSerialPort::NoError || port.error() == QSerialPort::UnknownError
        ? QStringLiteral("its driver keeps other settings")
        : port.errorString();
    return QStringLiteral("%1 does not take them (%2)").arg(devicePath, reason);
}

bool isAsciiNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString describeDevice(const DeviceIdentity &device)
{
    const QString number =
        QStringLiteral("character device %1").arg(deviceNumberText(device.number));
    return device.identity.isEmpty() ? number
                                     : QStringLiteral("%1, %2").arg(device.identity, number);
}

QString anotherDevice(const DeviceIdentity &was, const DeviceIdentity &now)
{
    return QStringLiteral("it is another device (%1) than the one whose link was lost (%2), so "
                          "it is not opened")
        .arg(describeDevice(now), describeDevice(was));
}

void requirePortName(const QString &name)
{
    if (PortMap::portNumber(name) == 0)
        raiseError(InvalidPortNumber,
                   QStringLiteral("\"%1\" is not a port name: a port is named COM and a number "
                                  "from 1 to 32767").arg(name));
}

} // namespace

std::optional<SerialLineSettings> parseLineSettings(const QString &text, QString *why)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        *why = QStringLiteral("expected baud,parity,data bits,stop bits, such as 9600,N,8,1");
        return std::nullopt;
    }
    const QString baud = parts[0].trimmed(), parity = parts[1].trimmed().toUpper(),
                  data = parts[2].trimmed(), stop = parts[3].trimmed();
    SerialLineSettings settings;

    bool ok = false;
    settings.baudRate = baud.toInt(&ok);
    if (!isAsciiNumber(baud) || !ok || settings.baudRate <= 0) {
        *why = QStringLiteral("the baud rate \"%1\" is not a positive whole number").arg(baud);
        return std::nullopt;
    }

    static const QHash<QString, QSerialPort::Parity> parities = {
        {QStringLiteral("N"), QSerialPort::NoParity},   {QStringLiteral("E"), QSerialPort::EvenParity},
        {QStringLiteral("O"), QSerialPort::OddParity},  {QStringLiteral("M"), QSerialPort::MarkParity},
        {QStringLiteral("S"), QSerialPort::SpaceParity},
    };
    if (!parities.contains(parity)) {
        *why = QStringLiteral("the parity \"%1\" is not one of N, E, O, M, S").arg(parts[1].trimmed());
        return std::nullopt;
    }
    settings.parity = parities.value(parity);

    static const QHash<QString, QSerialPort::DataBits> dataBits = {
        {QStringLiteral("5"), QSerialPort::Data5}, {QStringLiteral("6"), QSerialPort::Data6},
        {QStringLiteral("7"), QSerialPort::Data7}, {QStringLiteral("8"), QSerialPort::Data8},
    };
    if (!dataBits.contains(data)) {
        *why = QStringLiteral("the data bits \"%1\" are not 5, 6, 7 or 8").arg(data);
        return std::nullopt;
    }
    settings.dataBits = dataBits.value(data);

    if (stop == QLatin1String("1")) {
        settings.stopBits = QSerialPort::OneStop;
    } else if (stop == QLatin1String("2")) {
        settings.stopBits = QSerialPort::TwoStop;
    } else if (stop == QLatin1String("1.5")) {
        // A UART sends 1.5 stop bits only with 5-bit characters, where its two-stop-bit setting
        // gives 1.5; with wider characters no line can do it.
        if (settings.dataBits != QSerialPort::Data5) {
            *why = QStringLiteral("1.5 stop bits need 5 data bits");
            return std::nullopt;
        }
        settings.stopBits = QSerialPort::TwoStop;
    } else {
        *why = QStringLiteral("the stop bits \"%1\" are not 1, 1.5 or 2").arg(stop);
        return std::nullopt;
    }
    return settings;
}

ComClientPrivate::ComClientPrivate(ComClient *client, const PortMap *map) : q(client), portMap(map)
{
    QObject::connect(&port, &QSerialPort::errorOccurred, q,
                     [this](QSerialPort::SerialPortError error) { onError(error); });
}

PortMap ComClientPrivate::currentMap() const
{
    // Without a map of its own the component follows the user's folder as it is now.
    return portMap ? *portMap : PortMap();
}

QString ComClientPrivate::portLabel() const
{
    return QStringLiteral("%1 (%2)").arg(portName, openDevice);
}

bool ComClientPrivate::apply(const SerialLineSettings &s)
{
    const bool taken = port.setBaudRate(s.baudRate) && port.setDataBits(s.dataBits)
        && port.setParity(s.parity) && port.setStopBits(s.stopBits)
        && port.setFlowControl(QSerialPort::NoFlowControl);
    return taken && (!port.isOpen() || deviceHoldsSettings(int(port.handle()), s));
}

bool ComClientPrivate::open(const DeviceIdentity *sameAs)
{
    if (port.isOpen())
        return true;
    requirePortName(portName);

    const PortMap map = currentMap();
    const std::optional<PortEntry> entry = map.entryFor(portName);
    if (!entry) {
        const QString canonical = QStringLiteral("COM%1").arg(PortMap::portNumber(portName));
        raiseError(InvalidPortNumber,
                   QStringLiteral("%1 is not mapped to a device: no entry %2 in %3 and no "
                                  "detected serial device took that number")
                       .arg(portName, canonical, map.portsFolder()));
    }
    if (!entry->deviceExists)
        raiseError(InvalidPortNumber,
                   QStringLiteral("%1: cannot open %2: no such device (the entry %3 points to it)")
                       .arg(portName, entry->devicePath, entry->entryPath));

    if (!wake.create())
        raiseError(DeviceUnavailable,
                   QStringLiteral("%1: cannot open %2: no descriptor left for its events (%3)")
                       .arg(portName, entry->devicePath, qt_error_string(errno)));
    if (!wakeNotifier) {
        wakeNotifier = std::make_unique<QSocketNotifier>(wake.descriptor(), QSocketNotifier::Read);
        QObject::connect(wakeNotifier.get(), &QSocketNotifier::activated, q, [this] {
            wake.clear();
            dispatch();
        });
    }

    if (sameAs) {
        // Looked at before the open: opening another device could already act on it.
        const std::optional<DeviceIdentity> there =
            deviceIdentity(entry->devicePath, userPaths::systemRoot());
        if (there && !isSameDevice(*sameAs, *there)) {
            lastErrorText =
                openFailureHead(portName, entry->devicePath) + anotherDevice(*sameAs, *there);
            return false;
        }
    }

    // Open on plain settings every tty takes, then apply ours, so that a refusal of the line
    // settings is told apart from a device that cannot be opened.
    port.setPortName(entry->devicePath);
    apply(SerialLineSettings());
    TerminalCheck terminal(entry->devicePath);
    if (!terminal.refusal().isEmpty())
        raiseError(DeviceUnavailable, openFailureHead(portName, entry->devicePath) + terminal.refusal());
    // QSerialPort reads a lock file it finds, and reading a FIFO waits for ever: whatever is not
    // a real lock is refused here, before it gets there.
    const QString locks = lockFolder.isEmpty() ? uucpLockFolder(entry->devicePath) : lockFolder;
    if (!locks.isEmpty()) {
        const QString refusal =
            uucpLockRefusal(locks + QLatin1Char('/') + uucpLockFileName(entry->devicePath));
        if (!refusal.isEmpty())
            raiseError(PortAlreadyOpen, openFailureHead(portName, entry->devicePath) + refusal);
    }
    terminal.openReadOnly();
    if (!terminal.refusal().isEmpty())
        raiseError(DeviceUnavailable,
                   openFailureHead(portName, entry->devicePath) + terminal.refusal());
    bool opened = false;
    {
        // The lock QSerialPort creates is left writable by nobody else, whatever the umask.
        const StrictFileCreation strict;
        opened = port.open(QIODevice::WriteOnly);
    }
    if (!opened)
        raiseOpenFailure(portName, entry->devicePath, port.error(), port.errorString());
    if (!terminal.admits(int(port.handle()))) {
        closeQuietly();
        raiseError(DeviceUnavailable, openFailureHead(portName, entry->devicePath)
                                          + QStringLiteral("it changed while it was being opened"));
    }
    const std::optional<DeviceIdentity> device =
        deviceIdentity(int(port.handle()), userPaths::systemRoot());
    if (sameAs && (!device || !isSameDevice(*sameAs, *device))) {
        closeQuietly();
        lastErrorText = openFailureHead(portName, entry->devicePath)
            + anotherDevice(*sameAs, device.value_or(DeviceIdentity()));
        return false;
    }
    // The check's descriptor of the same device becomes the one we read. A device that may be
    // written but not read fails as an open for both would have.
    inputDescriptor = terminal.takeDescriptor();
    if (inputDescriptor < 0) {
        const int error = terminal.openError();
        closeQuietly();
        raiseOpenFailure(portName, entry->devicePath,
                         error == EACCES || error == EPERM || error == EBUSY ? QSerialPort::PermissionError
                                                                           : QSerialPort::UnknownError,
                         qt_error_string(error));
    }
    if (!enableReceiver(inputDescriptor)) {
        const QString reason = qt_error_string(errno);
        closeQuietly();
        raiseError(DeviceUnavailable, openFailureHead(portName, entry->devicePath)
                                          + QStringLiteral("its receiver cannot be turned on (%1)").arg(reason));
    }
    inputNotifier = std::make_unique<QSocketNotifier>(inputDescriptor, QSocketNotifier::Read);
    QObject::connect(inputNotifier.get(), &QSocketNotifier::activated, q, [this] { onInputReady(); });
    if (!apply(settings)) {
        const QString why = refusalReason(port, entry->devicePath);
        closeQuietly();
        raiseError(InvalidPropertyValue, describeLineSettingsFailure(settingsText, why));
    }
    // What the device queued before this open (a pty keeps what was written while nobody had
    // it open, a reader a card swiped before the host started) is no message of this link. A
    // reopen after a lost link keeps it: it is what the reader sent as it came back.
    if (!sameAs)
        port.clear(QSerialPort::Input);
    openDevice = entry->devicePath;
    openedIdentity = device;
    openedPort = PortMap::portNumber(portName);
    input.clear();
    lastErrorText.clear();
    qCDebug(lcVelorinSerial) << "opened" << portName << openDevice;
    return true;
}

void ComClientPrivate::drainOutput()
{
    const QDeadlineTimer deadline(OutputDrainMs);
    while (port.isOpen() && port.bytesToWrite() > 0 && !deadline.hasExpired())
        if (!port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
}

void ComClientPrivate::closeQuietly()
{
    // Closing makes QSerialPort report errors of its own; they are ours, not a lost link.
    closing = true;
    inputNotifier.reset();
    closeDescriptor(std::exchange(inputDescriptor, -1));
    port.close();
    closing = false;
}

void ComClientPrivate::close()
{
    if (!port.isOpen())
        return;
    // Whatever the sender queued still goes out before the descriptor is closed.
    drainOutput();
    closeQuietly();
    input.clear();
    qCDebug(lcVelorinSerial) << "closed" << portName;
}

void ComClientPrivate::write(const QString &text)
{
    if (!port.isOpen())
        raiseError(PortNotOpen,
                   QStringLiteral("%1 is not open: open the port before writing to it").arg(portName));
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).unicode() > 0xFF)
            raiseError(InvalidProcedureCall,
                       QStringLiteral("WriteOutput: the character at position %1 lies outside 0 to "
                                      "255 and cannot be sent as one byte; nothing was sent")
                           .arg(i + 1));

    const QByteArray bytes = text.toLatin1();
    if (port.write(bytes) != bytes.size())
        raiseError(DeviceUnavailable,
                   QStringLiteral("%1: cannot write: %2").arg(portLabel(), port.errorString()));
    qCDebug(lcVelorinSerial) << "writing" << bytes.size() << "bytes";

    // QSerialPort only queues what it is given; push it to the device now, so a sender that
    // closes the port or waits without processing events loses nothing.
    drainOutput();
    if (!port.isOpen())
        raiseError(DeviceUnavailable, lastErrorText);
}

std::optional<QString> ComClientPrivate::readDevice()
{
    if (inputDescriptor < 0)
        return std::nullopt;
    int error = 0;
    switch (readAvailable(inputDescriptor, input, &error)) {
    case InputEnd::Drained:
        return std::nullopt;
    case InputEnd::HungUp:
        return QStringLiteral("the device hung up");
    case InputEnd::Failed:
        break;
    }
    return QStringLiteral("cannot read: %1").arg(qt_error_string(error));
}

void ComClientPrivate::pullAll()
{
    const qsizetype before = input.size();
    if (const std::optional<QString> ended = readDevice())
        loseLink(*ended, before);
    else if (input.size() > before)
        requestBytesArrived();
}

void ComClientPrivate::onInputReady()
{
    const qsizetype before = input.size();
    std::optional<QString> ended = readDevice();
    if (!ended && input.size() == before && deviceHungUp(inputDescriptor))
        ended = QStringLiteral("the device hung up");
    if (ended) {
        loseLink(*ended, before);
        return;
    }
    if (input.size() == before)
        return;
    qCDebug(lcVelorinSerial) << "received" << input.size() - before << "bytes";
    // Read from the event loop, so the event goes out at once. What arrives while its handler
    // runs is read, and raised, by any event loop the handler runs.
    if (threshold > 0 && input.size() >= threshold) {
        bytesArrivedPending = true;
        dispatch();
    }
}

void ComClientPrivate::onError(QSerialPort::SerialPortError error)
{
    if (closing || !port.isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::WriteError)
        return;
    // What arrived before the link failed is kept; how that read ends no longer matters.
    const QString reason = port.errorString();
    const qsizetype before = input.size();
    readDevice();
    loseLink(reason, before);
}

void ComClientPrivate::loseLink(const QString &reason, qsizetype announced)
{
    // Closing on the first report keeps a hung-up device from being reported again and again.
    lastErrorText = QStringLiteral("%1: the link was lost: %2; the port has been closed")
                        .arg(portLabel(), reason);
    closeQuietly();
    qCDebug(lcVelorinSerial) << "link lost on" << portName << "with" << input.size()
                             << "characters waiting";
    // Characters that came with the hang-up are announced first; those already announced
    // simply stay readable.
    if (input.size() > announced)
        requestBytesArrived();
    deviceLostPending = true;
    scheduleDispatch();
}

void ComClientPrivate::requestBytesArrived()
{
    if (threshold <= 0 || input.size() < threshold)
        return;
    bytesArrivedPending = true;
    scheduleDispatch();
}

void ComClientPrivate::scheduleDispatch()
{
    if (dispatchQueued)
        return;
    dispatchQueued = true;
    wake.set();
}

void ComClientPrivate::dispatch()
{
    dispatchQueued = false;
    // A handler may destroy the component; nothing of it may be touched after that.
    const QPointer<ComClient> alive(q);
    // Conditions are checked again here: the characters may have been read or discarded, or
    // the threshold changed, since the event was requested.
    if (bytesArrivedPending) {
        bytesArrivedPending = false;
        if (threshold > 0 && input.size() >= threshold)
            raise(ComClient::BytesArrived);
        if (!alive)
            return;
    }
    if (deviceLostPending) {
        deviceLostPending = false;
        raise(ComClient::DeviceLost);
    }
}

void ComClientPrivate::raise(ComClient::Activity activity)
{
    eventCode = activity;
    Q_EMIT q->SerialActivity();
}

ComClient::ComClient(const PortMap *portMap, QObject *parent)
    : QObject(parent), d(std::make_unique<ComClientPrivate>(this, portMap))
{
    QString why;
    d->settings = *parseLineSettings(d->settingsText, &why);
}

ComClient::~ComClient()
{
    d->close();
    QObject::disconnect(&d->port, nullptr, this, nullptr);
}

void ComClient::setPortMap(const PortMap *portMap) { d->portMap = portMap; }

PortMap ComClient::portMap() const { return d->currentMap(); }

QString ComClient::LineSettings() const
{
    return d->settingsText;
}

void ComClient::setLineSettings(const QString &settings)
{
    // Checked at once, whether or not the port is open: a text that cannot be used leaves the
    // component on its previous settings.
    QString why;
    const std::optional<SerialLineSettings> parsed = parseLineSettings(settings, &why);
    if (!parsed)
        raiseError(InvalidPropertyValue, describeLineSettingsFailure(settings, why));
    if (d->port.isOpen() && !d->apply(*parsed)) {
        const QString refusal = refusalReason(d->port, d->openDevice);
        d->apply(d->settings);
        raiseError(InvalidPropertyValue, describeLineSettingsFailure(settings, refusal));
    }
    d->settings = *parsed;
    d->settingsText = settings;
}

qint32 ComClient::EventCode() const
{
    return d->eventCode;
}

QString ComClient::lastErrorText() const
{
    return d->lastErrorText;
}

QString ComClient::PortName() const
{
    return d->portName;
}

void ComClient::setPortName(const QString &name)
{
    requirePortName(name);
    // An open port is closed when another port is named, so that it never stays open under a
    // name that is not its own.
    if (PortMap::portNumber(name) != PortMap::portNumber(d->portName))
        d->close();
    d->portName = name;
}

qint32 ComClient::InputCount() const
{
    d->pullAll();
    return qint32(qMin<qsizetype>(d->input.size(), std::numeric_limits<qint32>::max()));
}

void ComClient::setInputCount(qint32 count)
{
    if (count != 0)
        raiseError(InvalidPropertyValue,
                   QStringLiteral("Invalid property value: InputCount can only be set to 0, which "
                                  "discards the waiting characters"));
    d->input.clear();
    if (d->port.isOpen())
        d->port.clear(QSerialPort::Input);
}

void ComClient::WriteOutput(const QString &text)
{
    d->write(text);
}

bool ComClient::reopen()
{
    const bool lostHere = d->openedIdentity && d->openedPort == PortMap::portNumber(d->portName);
    if (!lostHere || d->port.isOpen())
        return d->open();
    const DeviceIdentity lost = *d->openedIdentity;
    return d->open(&lost);
}

bool ComClient::IsOpen() const
{
    return d->port.isOpen();
}

void ComClient::setIsOpen(bool open)
{
    if (open)
        d->open();
    else
        d->close();
}

qint32 ComClient::ReceiveThreshold() const
{
    return d->threshold;
}

void ComClient::setReceiveThreshold(qint32 threshold)
{
    if (threshold < 0)
        raiseError(InvalidPropertyValue,
                   QStringLiteral("Invalid property value: ReceiveThreshold %1 is negative").arg(threshold));
    d->threshold = threshold;
    // Characters that waited while events were off are reported now.
    d->requestBytesArrived();
}

QString ComClient::ReadInput()
{
    return QString::fromLatin1(takeInput());
}

QByteArray ComClient::takeInput()
{
    QByteArray bytes = std::exchange(d->input, QByteArray());
    qCDebug(lcVelorinSerial) << "read" << bytes.size() << "characters";
    return bytes;
}

QByteArrayView ComClient::waitingInput() const
{
    return d->input;
}

void ComClient::discardInput()
{
    // The room of a few reads stays for the next ones; what a burst grew beyond that goes.
    if (d->input.capacity() > 4 * kReadChunk)
        d->input = QByteArray();
    else
        d->input.resize(0);
}

QString ComClient::devicePath() const
{
    if (d->port.isOpen())
        return d->openDevice;
    return d->currentMap().devicePathFor(d->portName);
}

} // namespace velorin
