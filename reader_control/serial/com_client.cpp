// The serial component: one port, named "COM" n through the port map.
//
// Received bytes are read into our own buffer as they arrive, so that a lost link (after which
// the port is closed) does not take waiting characters with it. SerialActivity reaches the
// control only while its thread processes events (in any loop, nested ones included), never
// from inside one of our own members: at once when the loop finds the device readable,
// otherwise when it finds the component's wake descriptor ready.
#include "serial/com_client_p.h"
#include "serial/output_linger_p.h"
#include "serial/uucp_lock_p.h"

#include "platform/user_paths_p.h"

#include <velorin/runtime_error.h>

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>

#include <cerrno>
#include <limits>

// Debug output names lengths only, never what was sent or received.
Q_LOGGING_CATEGORY(lcVelorinSerial, "velorin.serial", QtWarningMsg)

namespace velorin {

namespace {

// How long output a closed port's device has not taken yet is still offered to it.
constexpr int OutputDrainMs = 2000;

QString openFailureHead(const QString &portName, const QString &devicePath)
{
    return QStringLiteral("%1: cannot open %2: ").arg(portName, devicePath);
}

// Every way an open can fail, mapped to the component's errors in one place.
[[noreturn]] void raiseOpenFailure(const QString &portName, const QString &devicePath, int error)
{
    const QString head = openFailureHead(portName, devicePath);
    const QString reason = qt_error_string(error);
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        raiseError(InvalidPortNumber, head + QStringLiteral("no such device (%1)").arg(reason));
    case EACCES:
    case EPERM:
    case EROFS:
        // Refused by the device's own permissions, or by another user's exclusive hold.
        if (deviceAccessDenied(devicePath)) {
            const std::optional<DeviceOwnership> ownership = deviceOwnership(devicePath);
            raiseError(PathFileAccessError,
                       head + QStringLiteral("permission denied (%1)").arg(reason)
                           + (ownership
                                  ? QStringLiteral("; ") + accessAdvice(devicePath, *ownership)
                                  : QString()));
        }
        [[fallthrough]];
    case EBUSY:
        raiseError(PortAlreadyOpen,
                   head + QStringLiteral("the port is in use by another program (%1)").arg(reason));
    default: raiseError(DeviceUnavailable, head + reason);
    }
}

QString describeLineSettingsFailure(const QString &text, const QString &why)
{
    return QStringLiteral("Invalid property value: line settings \"%1\": %2").arg(text, why);
}

// A driver that cannot do a setting often just keeps its own (a pty stays at 8 data bits, no
// parity) without an error: only reading the line back tells.
QString refusalReason(int error, const QString &devicePath)
{
    const QString reason =
        error == 0 ? QStringLiteral("its driver keeps other settings") : qt_error_string(error);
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
                                  "from 1 to 32767")
                       .arg(name));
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
        {QStringLiteral("N"), QSerialPort::NoParity},
        {QStringLiteral("E"), QSerialPort::EvenParity},
        {QStringLiteral("O"), QSerialPort::OddParity},
        {QStringLiteral("M"), QSerialPort::MarkParity},
        {QStringLiteral("S"), QSerialPort::SpaceParity},
    };
    if (!parities.contains(parity)) {
        *why =
            QStringLiteral("the parity \"%1\" is not one of N, E, O, M, S").arg(parts[1].trimmed());
        return std::nullopt;
    }
    settings.parity = parities.value(parity);

    static const QHash<QString, QSerialPort::DataBits> dataBits = {
        {QStringLiteral("5"), QSerialPort::Data5},
        {QStringLiteral("6"), QSerialPort::Data6},
        {QStringLiteral("7"), QSerialPort::Data7},
        {QStringLiteral("8"), QSerialPort::Data8},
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
{ }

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
    errno = 0;
    return configureLine(portDescriptor, s) && deviceHoldsSettings(portDescriptor, s);
}

bool ComClientPrivate::open(const DeviceIdentity *sameAs)
{
    if (isOpen())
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

    const QString path = entry->devicePath;
    TerminalCheck terminal(path);
    if (!terminal.refusal().isEmpty())
        raiseError(DeviceUnavailable, openFailureHead(portName, path) + terminal.refusal());
    // Output still owed to the device by an earlier close of ours holds its lock: the port
    // opened again wants the device now.
    OutputLinger::endFor(path);
    const QString locks = lockFolder.isEmpty() ? uucpLockFolder(path) : lockFolder;
    if (locks.isEmpty())
        raiseError(
            DeviceUnavailable,
            openFailureHead(portName, path)
                + QStringLiteral("none of the system's lock folders (/var/lock, /run/lock, ...) "
                                 "can be written, so the port cannot be locked"));
    QString refusal;
    UucpLock taken = UucpLock::take(locks + QLatin1Char('/') + uucpLockFileName(path), &refusal);
    if (!taken.isHeld())
        raiseError(PortAlreadyOpen, openFailureHead(portName, path) + refusal);
    terminal.openReadOnly();
    if (!terminal.refusal().isEmpty())
        raiseError(DeviceUnavailable, openFailureHead(portName, path) + terminal.refusal());
    const int descriptor = openForWriting(path);
    if (descriptor < 0)
        raiseOpenFailure(portName, path, errno);
    portDescriptor = descriptor;
    lock = std::move(taken);
    if (!terminal.admits(portDescriptor)) {
        closeQuietly();
        raiseError(DeviceUnavailable,
                   openFailureHead(portName, path)
                       + QStringLiteral("it changed while it was being opened"));
    }
    const std::optional<DeviceIdentity> device =
        deviceIdentity(portDescriptor, userPaths::systemRoot());
    if (sameAs && (!device || !isSameDevice(*sameAs, *device))) {
        closeQuietly();
        lastErrorText = openFailureHead(portName, path)
            + anotherDevice(*sameAs, device.value_or(DeviceIdentity()));
        return false;
    }
    if (!makeExclusive(portDescriptor)) {
        const int error = errno;
        closeQuietly();
        raiseOpenFailure(portName, path, error);
    }
    foundLineState = lineState(portDescriptor);
    // The check's descriptor of the same device becomes the one we read. A device that may be
    // written but not read fails as an open for both would have.
    inputDescriptor = terminal.takeDescriptor();
    if (inputDescriptor < 0) {
        const int error = terminal.openError();
        closeQuietly();
        raiseOpenFailure(portName, path, error);
    }
    if (!apply(settings)) {
        const QString why = refusalReason(errno, path);
        closeQuietly();
        raiseError(InvalidPropertyValue, describeLineSettingsFailure(settingsText, why));
    }
    inputNotifier = std::make_unique<QSocketNotifier>(inputDescriptor, QSocketNotifier::Read);
    QObject::connect(inputNotifier.get(), &QSocketNotifier::activated, q,
                     [this] { onInputReady(); });
    outputNotifier = std::make_unique<QSocketNotifier>(portDescriptor, QSocketNotifier::Write);
    outputNotifier->setEnabled(false);
    QObject::connect(outputNotifier.get(), &QSocketNotifier::activated, q,
                     [this] { flushOutput(); });
    // What the device queued before this open (a pty keeps what was written while nobody had
    // it open, a reader a card swiped before the host started) is no message of this link. A
    // reopen after a lost link keeps it: it is what the reader sent as it came back.
    if (!sameAs)
        discardDeviceInput(inputDescriptor);
    openDevice = path;
    openedIdentity = device;
    openedPort = PortMap::portNumber(portName);
    input.clear();
    lastErrorText.clear();
    qCDebug(lcVelorinSerial) << "opened" << portName << openDevice;
    return true;
}

void ComClientPrivate::closeQuietly()
{
    inputNotifier.reset();
    outputNotifier.reset();
    closeDescriptor(std::exchange(inputDescriptor, -1));
    if (portDescriptor >= 0) {
        discardDeviceOutput(portDescriptor); // a close must not wait for a device that is gone
        closePort(std::exchange(portDescriptor, -1), foundLineState);
    }
    output.clear();
    lock.release();
}

void ComClientPrivate::close()
{
    if (!isOpen())
        return;
    inputNotifier.reset();
    outputNotifier.reset();
    closeDescriptor(std::exchange(inputDescriptor, -1));
    // Whatever the sender queued still goes out, but the close does not wait for it: a stalled
    // device takes it, or drops it, from the event loop.
    int error = 0;
    const qsizetype written = output.isEmpty() ? 0 : writeSome(portDescriptor, output, &error);
    if (written > 0)
        output.remove(0, written);
    if (written >= 0 && (!output.isEmpty() || deviceOutputQueued(portDescriptor) > 0)) {
        OutputLinger::start(std::exchange(portDescriptor, -1), std::exchange(output, QByteArray()),
                            std::move(lock), foundLineState, openDevice, OutputDrainMs);
    } else {
        closePort(std::exchange(portDescriptor, -1), foundLineState);
        output.clear();
        lock.release();
    }
    input.clear();
    qCDebug(lcVelorinSerial) << "closed" << portName;
}

bool ComClientPrivate::flushOutput()
{
    if (!isOpen())
        return true;
    int error = 0;
    const qsizetype written = output.isEmpty() ? 0 : writeSome(portDescriptor, output, &error);
    if (written < 0) {
        // What arrived before the link failed is kept; how that read ends no longer matters.
        const qsizetype before = input.size();
        readDevice();
        loseLink(QStringLiteral("cannot write: %1").arg(qt_error_string(error)), before);
        return false;
    }
    output.remove(0, written);
    if (outputNotifier)
        outputNotifier->setEnabled(!output.isEmpty());
    return true;
}

void ComClientPrivate::write(const QString &text)
{
    if (!isOpen())
        raiseError(
            PortNotOpen,
            QStringLiteral("%1 is not open: open the port before writing to it").arg(portName));
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text.at(i).unicode() > 0xFF)
            raiseError(InvalidProcedureCall,
                       QStringLiteral("WriteOutput: the character at position %1 lies outside 0 to "
                                      "255 and cannot be sent as one byte; nothing was sent")
                           .arg(i + 1));

    output.append(text.toLatin1());
    qCDebug(lcVelorinSerial) << "writing" << text.size() << "bytes";
    // Out now as far as the device takes it; the rest as the event loop finds it writable.
    if (!flushOutput())
        raiseError(DeviceUnavailable, lastErrorText);
}

std::optional<QString> ComClientPrivate::readDevice()
{
    if (inputDescriptor < 0)
        return std::nullopt;
    int error = 0;
    switch (readAvailable(inputDescriptor, input, &error)) {
    case InputEnd::Drained: return std::nullopt;
    case InputEnd::HungUp: return QStringLiteral("the device hung up");
    case InputEnd::Failed: break;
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

ComClient::~ComClient() { d->close(); }

void ComClient::setPortMap(const PortMap *portMap) { d->portMap = portMap; }

PortMap ComClient::portMap() const { return d->currentMap(); }

QString ComClient::LineSettings() const { return d->settingsText; }

void ComClient::setLineSettings(const QString &settings)
{
    // Checked at once, whether or not the port is open: a text that cannot be used leaves the
    // component on its previous settings.
    QString why;
    const std::optional<SerialLineSettings> parsed = parseLineSettings(settings, &why);
    if (!parsed)
        raiseError(InvalidPropertyValue, describeLineSettingsFailure(settings, why));
    if (d->isOpen() && !d->apply(*parsed)) {
        const QString refusal = refusalReason(errno, d->openDevice);
        d->apply(d->settings);
        raiseError(InvalidPropertyValue, describeLineSettingsFailure(settings, refusal));
    }
    d->settings = *parsed;
    d->settingsText = settings;
}

qint32 ComClient::EventCode() const { return d->eventCode; }

QString ComClient::lastErrorText() const { return d->lastErrorText; }

QString ComClient::PortName() const { return d->portName; }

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
    if (d->isOpen())
        discardDeviceInput(d->inputDescriptor);
}

void ComClient::WriteOutput(const QString &text) { d->write(text); }

bool ComClient::reopen()
{
    const bool lostHere = d->openedIdentity && d->openedPort == PortMap::portNumber(d->portName);
    if (!lostHere || d->isOpen())
        return d->open();
    const DeviceIdentity lost = *d->openedIdentity;
    return d->open(&lost);
}

bool ComClient::IsOpen() const { return d->isOpen(); }

void ComClient::setIsOpen(bool open)
{
    if (open)
        d->open();
    else
        d->close();
}

qint32 ComClient::ReceiveThreshold() const { return d->threshold; }

void ComClient::setReceiveThreshold(qint32 threshold)
{
    if (threshold < 0)
        raiseError(InvalidPropertyValue,
                   QStringLiteral("Invalid property value: ReceiveThreshold %1 is negative")
                       .arg(threshold));
    d->threshold = threshold;
    // Characters that waited while events were off are reported now.
    d->requestBytesArrived();
}

QString ComClient::ReadInput() { return QString::fromLatin1(takeInput()); }

QByteArray ComClient::takeInput()
{
    QByteArray bytes = std::exchange(d->input, QByteArray());
    qCDebug(lcVelorinSerial) << "read" << bytes.size() << "characters";
    return bytes;
}

QByteArrayView ComClient::waitingInput() const { return d->input; }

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
    if (d->isOpen())
        return d->openDevice;
    return d->currentMap().devicePathFor(d->portName);
}

} // namespace velorin
