// The Reader hosts one reader control: it is the control's site (run time, nothing saved),
// turns the control's notices into change signals and its two events into signals, and maps
// each property and invokable onto one of the control's members.
#include <velorin/reader.h>

#include <velorin/automation.h>
#include <velorin/command_framing.h>
#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include <QScopedValueRollback>

#include <functional>
#include <optional>
#include <utility>

namespace velorin {

class ReaderPrivate final : public ControlSite
{
public:
    explicit ReaderPrivate(Reader *reader);

    void propertyChanged(const QString &) override
    {
        if (!holdingNotices)
            sync();
    }
    void raiseEvent(qint32 eventId, const QVariantList &arguments) override;

    // Runs control members; a run-time error becomes errorOccurred(), after undo has put back
    // what the members changed (a failing undo is reported next). Either way the change signals
    // follow what changed. True when the members succeeded.
    bool attempt(const std::function<void()> &members, const std::function<void()> &undo = {});
    // Runs one of the control's four sends, which say only whether they worked: the reasons
    // for which they refuse a command are checked first, so the error names the cause.
    bool runSend(const QString &command, bool withLength, const std::function<bool()> &send);
    // errorOccurred(), or during a declarative setup the error kept for endSetup().
    void fail(qint32 number, const QString &text);
    // Emits the change signal of every property whose value differs from the last one
    // announced. The control notifies some changes (a put, a lost link) and makes others
    // silently (a message, a send, a scan), so the Reader compares after each of them.
    void sync();

    Reader *q;
    int port = 0;
    QString lineSettings;
    bool open = false;
    QString terminator;
    int responseTimeout = 0;
    QString lastMessage;
    CardSwipe card;
    bool holdingNotices = false; // while a setter makes several puts that end in one change
    bool settingUp = false;
    bool openWished = false;
    QList<QPair<qint32, QString>> setupErrors; // in the order they happened
    quint32 errorsRaised = 0; // OnError events so far, so a failed send can tell it was reported
    // Last, so that it goes first: the control may call its site until it is gone.
    std::unique_ptr<ctlVelorin> control;
};

ReaderPrivate::ReaderPrivate(Reader *reader) : q(reader), control(std::make_unique<ctlVelorin>(this))
{
    // A new instance: the defaults, nothing restored. Nobody listens yet, so the first
    // comparison only takes the starting values.
    control->InitProperties();
    sync();
}

namespace {
template <typename T, typename Signal>
void announce(Reader *q, T &announced, const T &now, Signal signal)
{
    if (announced == now)
        return;
    // Stored before the signal: a handler that changes the reader again announces afresh.
    announced = now;
    Q_EMIT(q->*signal)(now);
}
} // namespace

void ReaderPrivate::sync()
{
    announce(q, port, int(control->DevicePort()), &Reader::portChanged);
    announce(q, lineSettings, control->DeviceSettings(), &Reader::lineSettingsChanged);
    announce(q, open, control->DeviceOpen(), &Reader::openChanged);
    announce(q, terminator, control->TermChar(), &Reader::terminatorChanged);
    announce(q, responseTimeout, int(control->RXTimeOut()), &Reader::responseTimeoutChanged);
    announce(q, lastMessage, control->CommandOutput(), &Reader::lastMessageChanged);
}

void ReaderPrivate::raiseEvent(qint32 eventId, const QVariantList &arguments)
{
    if (eventId == OnDataReceivedId) {
        const QString message = arguments.value(0).toString();
        // Read before any handler runs: a send from a handler brings the next message, and
        // with it the control's fields of that one.
        CardSwipe swipe;
        try {
            swipe = CardSwipe::fromMessage(message, *control);
        } catch (const RuntimeError &e) {
            fail(e.number(), e.description());
        }
        if (swipe.isValid()) {
            card = swipe;
            Q_EMIT q->cardChanged(card);
        }
        sync();
        Q_EMIT q->messageReceived(message);
        if (swipe.isValid())
            Q_EMIT q->cardSwiped(swipe);
    } else if (eventId == OnErrorId) {
        ++errorsRaised;
        const int number = arguments.value(0).toInt();
        const QString text = arguments.value(1).toString();
        sync();
        Q_EMIT q->errorOccurred(number, text);
        if (number == LinkLost)
            Q_EMIT q->linkLost(text);
    }
}

bool ReaderPrivate::attempt(const std::function<void()> &members, const std::function<void()> &undo)
{
    try {
        members();
        sync();
        return true;
    } catch (const RuntimeError &e) {
        std::optional<RuntimeError> undoFailure;
        if (undo) {
            const QScopedValueRollback holding(holdingNotices, true);
            try {
                undo();
            } catch (const RuntimeError &again) {
                undoFailure = again;
            }
        }
        sync();
        fail(e.number(), e.description());
        if (undoFailure)
            fail(undoFailure->number(), undoFailure->description());
        return false;
    }
}

bool ReaderPrivate::runSend(const QString &command, bool withLength, const std::function<bool()> &send)
{
    try {
        framedCommand(command, withLength);
    } catch (const RuntimeError &e) {
        fail(e.number(), e.description());
        return false;
    }
    if (!control->DeviceOpen()) {
        fail(PortNotOpen, standardErrorText(PortNotOpen));
        return false;
    }
    const quint32 errorsBefore = errorsRaised;
    const bool sent = send();
    sync();
    // A link lost or an overrun while the send waited has been reported through OnError; what
    // is left is a write the device refused.
    if (!sent && errorsRaised == errorsBefore)
        fail(DeviceUnavailable, QStringLiteral("%1: the command could not be written to COM%2")
                                    .arg(standardErrorText(DeviceUnavailable))
                                    .arg(control->DevicePort()));
    return sent;
}

void ReaderPrivate::fail(qint32 number, const QString &text)
{
    // QML sets up a component before its handlers can hear anything: its errors wait.
    if (settingUp) {
        setupErrors.append({number, text});
        return;
    }
    Q_EMIT q->errorOccurred(int(number), text);
}

Reader::Reader(QObject *parent) : QObject(parent), d(std::make_unique<ReaderPrivate>(this)) { }

Reader::~Reader() = default;

ctlVelorin &Reader::control() const { return *d->control; }

int Reader::port() const { return d->control->DevicePort(); }

void Reader::setPort(int port)
{
    if (port == this->port())
        return;
    // The control refuses another port while its port is open: the reader closes it, moves
    // and opens the new one, and open has not changed when that succeeds. A number the control
    // refuses leaves the reader open where it was; a new port that does not open leaves it
    // closed there, as opening it directly would.
    bool reopen = false;
    d->attempt(
        [&] {
            const qint16 number = toInteger(port);
            const QScopedValueRollback holding(d->holdingNotices, true);
            const bool wasOpen = d->control->DeviceOpen();
            if (wasOpen)
                d->control->setDeviceOpen(false);
            reopen = wasOpen;
            d->control->setDevicePort(number);
            reopen = false;
            if (wasOpen)
                d->control->setDeviceOpen(true);
        },
        [&] {
            if (reopen)
                d->control->setDeviceOpen(true);
        });
}

QString Reader::lineSettings() const { return d->control->DeviceSettings(); }

void Reader::setLineSettings(const QString &settings)
{
    // The control keeps a text its port refuses (the port keeps its settings): the reader puts
    // back the text the port still runs on.
    const QString previous = lineSettings();
    if (settings != previous)
        d->attempt([&] { d->control->setDeviceSettings(settings); },
                   [&] { d->control->setDeviceSettings(previous); });
}

bool Reader::isOpen() const { return d->control->DeviceOpen(); }

void Reader::setOpen(bool open)
{
    if (d->settingUp) {
        d->openWished = open;
        return;
    }
    if (open != isOpen())
        d->attempt([&] { d->control->setDeviceOpen(open); });
}

QString Reader::terminator() const { return d->control->TermChar(); }

void Reader::setTerminator(const QString &terminator)
{
    if (terminator == this->terminator())
        return;
    d->attempt([&] {
        // The control takes any text, but only one character that fits a byte ever ends a
        // message: with any other, no message, swipe or answer would ever arrive.
        const uint first = terminator.isEmpty() ? 0 : terminator.front().unicode();
        if (terminator.size() != 1 || first > 0xFF) {
            const QString found = terminator.size() != 1
                ? QStringLiteral("%1 characters").arg(terminator.size())
                : QStringLiteral("U+%1").arg(first, 4, 16, QLatin1Char('0')).toUpper();
            raiseError(InvalidPropertyValue,
                       QStringLiteral("Invalid property value: a terminator is one character "
                                      "from U+0000 to U+00FF, not ")
                           + found);
        }
        d->control->setTermChar(terminator);
    });
}

int Reader::responseTimeout() const { return d->control->RXTimeOut(); }

void Reader::setResponseTimeout(int milliseconds)
{
    if (milliseconds != responseTimeout())
        d->attempt([&] { d->control->setRXTimeOut(milliseconds); });
}

QString Reader::lastMessage() const { return d->control->CommandOutput(); }

CardSwipe Reader::card() const { return d->card; }

bool Reader::send(const QString &command, bool withLength)
{
    return d->runSend(command, withLength, [&] {
        QString text = command;
        return withLength ? d->control->SendData(text) : d->control->SendDataWlen(text);
    });
}

QString Reader::request(const QString &command, bool withLength)
{
    QVariant response;
    const bool sent = d->runSend(command, withLength, [&] {
        return withLength ? d->control->SendDataSync(command, response)
                          : d->control->SendDataSyncWlen(command, response);
    });
    return sent ? response.toString() : QString();
}

int Reader::scan(int timeoutSeconds)
{
    int found = -1;
    d->attempt([&] {
        qint16 startPort = 1;
        qint16 timeOutPort = toInteger(timeoutSeconds);
        found = d->control->ScanPorts(startPort, timeOutPort);
    });
    return found;
}

void Reader::wait(int seconds)
{
    d->attempt([&] {
        qint16 waitTime = toInteger(seconds);
        d->control->Wait(waitTime);
    });
}

void Reader::beginSetup()
{
    d->settingUp = true;
    d->openWished = false;
}

void Reader::endSetup()
{
    d->settingUp = false;
    const bool openWished = std::exchange(d->openWished, false);
    const QList<QPair<qint32, QString>> errors = std::exchange(d->setupErrors, {});
    for (const auto &[number, text] : errors)
        Q_EMIT errorOccurred(int(number), text);
    // A refused value leaves the reader on another port or settings than the host meant: it
    // stays closed rather than open whatever device that is.
    if (errors.isEmpty())
        setOpen(openWished);
}

} // namespace velorin
