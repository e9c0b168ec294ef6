// The Reader hosts one reader control: it is the control's site (run time, nothing saved),
// turns the control's notices into change signals, its messages into card-swipe values and
// its errors into signals, and maps each property onto one of the control's members.
#include "reader/reader_p.h"

#include <velorin/automation.h>
#include <velorin/com_client.h>
#include <velorin/runtime_error.h>

#include <QEvent>
#include <QEventLoop>
#include <QScopedValueRollback>

#include <optional>

namespace velorin {

ReaderPrivate::ReaderPrivate(Reader *reader)
    : q(reader), control(std::make_unique<ctlVelorin>(this))
{
    answerTimer.setSingleShot(true);
    answerTimer.setTimerType(Qt::PreciseTimer); // a time-out never ends early
    QObject::connect(&answerTimer, &QTimer::timeout, q, [this] { onAnswerTimedOut(); });
    owedGrace.setSingleShot(true);
    QObject::connect(&owedGrace, &QTimer::timeout, q, [this] { onOwedAnswerMissing(); });
    scan.silence.setSingleShot(true);
    QObject::connect(&scan.silence, &QTimer::timeout, q, [this] { onProbeSilent(); });
    QObject::connect(&retry, &QTimer::timeout, q, [this] { tryReopen(); });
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

bool ReaderPrivate::sync()
{
    // Any handler may destroy the Reader: each announcement is checked before the next.
    const QPointer<Reader> alive(q);
    const auto step = [&](auto announcement) {
        if (alive)
            announcement();
        return !alive.isNull();
    };
    return step([&] { announce(q, port, int(control->DevicePort()), &Reader::portChanged); })
        && step([&] {
               announce(q, lineSettings, control->DeviceSettings(), &Reader::lineSettingsChanged);
           })
        && step([&] { announce(q, open, isOpen(), &Reader::openChanged); })
        && step([&] { announce(q, viaService, service != nullptr, &Reader::viaServiceChanged); })
        && step([&] {
               const QString path = !open ? QString()
                   : service              ? serviceDevice
                                          : control->comClient().devicePath();
               announce(q, devicePath, path, &Reader::devicePathChanged);
           })
        && step([&] { announce(q, terminator, control->TermChar(), &Reader::terminatorChanged); })
        && step([&] {
               announce(q, responseTimeout, int(control->RXTimeOut()),
                        &Reader::responseTimeoutChanged);
           })
        && step([&] {
               announce(q, lastMessage,
                        lastFromService ? serviceLastMessage : control->CommandOutput(),
                        &Reader::lastMessageChanged);
           })
        && step([&] {
               const Reader::LinkState state = open ? Reader::LinkState::Open
                   : retrying                       ? Reader::LinkState::Retrying
                                                    : Reader::LinkState::Closed;
               announce(q, linkState, state, &Reader::linkStateChanged);
           });
}

void ReaderPrivate::raiseEvent(qint32 eventId, const QVariantList &arguments)
{
    if (eventId == OnDataReceivedId) {
        const QString message = arguments.value(0).toString();
        if (scan.running) {
            if (scan.probing >= 0)
                onProbeAnswered(message);
            return;
        }
        lastFromService = false;
        const CardSwipe swipe = control->lastSwipe();
        if (takeAnswer(message, swipe) || takeLateAnswer(message, swipe))
            return;
        announceMessage(message, swipe);
    } else if (eventId == OnErrorId) {
        const int number = arguments.value(0).toInt();
        const QString text = arguments.value(1).toString();
        if (scan.running) {
            // A port that breaks while it is tried is no reader; the host's own link is not
            // concerned.
            if (scan.probing >= 0 && number == LinkLost) {
                scan.silence.stop();
                const QPointer<Reader> alive(q);
                Q_EMIT q->scanProgress(std::exchange(scan.probing, -1), Reader::ScanStep::Silent,
                                       number, text);
                if (alive)
                    QMetaObject::invokeMethod(
                        q, [this] { probeNextPort(); }, Qt::QueuedConnection);
            }
            return;
        }
        // Told as retrying from the first notice on, not as closed for a moment.
        if (number == LinkLost && reconnect)
            retrying = true;
        announceReceiveError(number, text);
    }
}

void ReaderPrivate::announceMessage(const QString &message, const CardSwipe &swipe)
{
    // Any handler may destroy the Reader, and the control with it: nothing is touched after.
    const QPointer<Reader> alive(q);
    if (swipe.isSwipe()) {
        card = swipe;
        Q_EMIT q->cardChanged(card);
        if (!alive)
            return;
    }
    if (!sync())
        return;
    Q_EMIT q->messageReceived(message);
    if (alive && swipe.isSwipe())
        Q_EMIT q->cardSwiped(swipe);
    if (alive)
        Q_EMIT q->received(swipe, 0);
}

void ReaderPrivate::announceReceiveError(qint32 number, const QString &text)
{
    const QPointer<Reader> alive(q);
    if (!sync() || !setError(number, text))
        return;
    Q_EMIT q->errorOccurred(int(number), text);
    if (alive)
        Q_EMIT q->receiveErrorOccurred(int(number), text);
    if (alive && number == LinkLost) {
        Q_EMIT q->linkLost(text);
        if (alive)
            failRequests(LinkLost, text);
        if (alive && retrying) {
            startRetrying();
        } else if (alive && service) {
            // Without reconnect a lost link closes the reader, its subscription with it.
            closeService();
            sync();
        }
    } else if (alive && number == ReceiveOverrun) {
        failAnswerAwaited(number, text); // its start is among what was dropped
    }
}

bool ReaderPrivate::attempt(const std::function<void()> &members, const std::function<void()> &undo)
{
    const QPointer<Reader> alive(q);
    try {
        members();
        if (alive)
            sync();
        return true;
    } catch (const RuntimeError &e) {
        std::optional<RuntimeError> undoFailure;
        if (undo && alive) {
            const QScopedValueRollback holding(holdingNotices, true);
            try {
                undo();
            } catch (const RuntimeError &again) {
                undoFailure = again;
            }
        }
        if (alive && sync()) {
            fail(e.number(), e.description());
            if (undoFailure && alive)
                fail(undoFailure->number(), undoFailure->description());
        }
        return false;
    }
}

void ReaderPrivate::fail(qint32 number, const QString &text)
{
    // QML sets up a component before its handlers can hear anything: its errors wait.
    if (settingUp) {
        setupErrors.append({number, text});
        return;
    }
    if (error == 0 && !setError(number, text))
        return;
    Q_EMIT q->errorOccurred(int(number), text);
}

bool ReaderPrivate::beginCall() { return setError(0, QString()); }

bool ReaderPrivate::setError(qint32 number, const QString &text)
{
    if (number == error && text == errorString)
        return true;
    error = number;
    errorString = text;
    const QPointer<Reader> alive(q);
    Q_EMIT q->errorChanged();
    return !alive.isNull();
}

bool ReaderPrivate::runLoop(QEventLoop &loop, int timeoutMs)
{
    const Waiting waiting(this);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A delete from a handler ends the wait at once.
    QObject::connect(q, &QObject::destroyed, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0)
        deadline.start(timeoutMs);
    loop.exec(); // an application that quits ends this loop with its own
    return waiting.alive();
}

Reader::Reader(QObject *parent) : QObject(parent), d(std::make_unique<ReaderPrivate>(this)) { }

Reader::~Reader() = default;

ctlVelorin &Reader::control() const { return *d->control; }

int Reader::port() const { return d->control->DevicePort(); }

void Reader::setPort(int port)
{
    if (!d->beginCall() || port == this->port() || !d->stopRetrying())
        return;
    const auto hostCall = d->hostCallScope();
    // The control refuses another port while its port is open: the reader closes it, moves
    // and opens the new one, and open has not changed when that succeeds. A number the control
    // refuses leaves the reader open where it was; a new port that does not open leaves it
    // closed there, as opening it directly would.
    if (d->service) {
        // Through the service: the subscription ends once the number is taken, and the new
        // port is chosen afresh.
        if (d->attempt([&] { d->control->setDevicePort(toInteger(port)); })) {
            d->closeService();
            setOpen(true);
        }
        return;
    }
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
    if (!d->beginCall())
        return;
    const QString previous = lineSettings();
    if (settings != previous)
        d->attempt([&] { d->control->setDeviceSettings(settings); },
                   [&] { d->control->setDeviceSettings(previous); });
}

bool Reader::isOpen() const { return d->isOpen(); }

bool Reader::setOpen(bool open)
{
    if (d->settingUp) {
        d->openWished = open;
        return true;
    }
    if (!d->beginCall() || !d->stopRetrying())
        return false;
    if (open == isOpen())
        return true;
    const QPointer<Reader> alive(this);
    const auto hostCall = d->hostCallScope();
    QString serviceTrouble;
    if (open) {
        const ReaderPrivate::ServiceOpening opening = d->openThroughService();
        if (!alive)
            return false;
        if (opening.outcome == ReaderPrivate::ServiceOpening::Opened)
            return true;
        if (opening.outcome == ReaderPrivate::ServiceOpening::Refused) {
            d->fail(opening.number, opening.text);
            return false;
        }
        serviceTrouble = opening.trouble;
    } else if (d->service) {
        d->closeService();
        d->sync();
    }
    bool done = d->attempt([&] {
        try {
            d->control->setDeviceOpen(open);
        } catch (const RuntimeError &e) {
            // A service that did not answer may be what holds the port.
            if (serviceTrouble.isEmpty())
                throw d->toldWhenServed(e, port());
            throw RuntimeError(e.number(), e.description() + QStringLiteral("; ") + serviceTrouble);
        }
    });
    if (!alive)
        return false;
    if (done && isOpen() != open) {
        // The component took the call and still reads otherwise: said, not taken for success.
        d->fail(DeviceUnavailable,
                QStringLiteral("COM%1 did not %2").arg(port()).arg(open ? u"open" : u"close"));
        done = false;
    }
    if (alive && !open)
        d->failRequests(PortNotOpen,
                        QStringLiteral("%1: the port was closed before the answer came")
                            .arg(standardErrorText(PortNotOpen)));
    return done && alive;
}

QString Reader::devicePath() const { return d->devicePath; }

QString Reader::terminator() const { return d->control->TermChar(); }

void Reader::setTerminator(const QString &terminator)
{
    if (!d->beginCall() || terminator == this->terminator())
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
    if (d->beginCall() && milliseconds != responseTimeout())
        d->attempt([&] { d->control->setRXTimeOut(milliseconds); });
}

QString Reader::lastMessage() const
{
    return d->lastFromService ? d->serviceLastMessage : d->control->CommandOutput();
}

CardSwipe Reader::card() const { return d->card; }

bool Reader::isScanning() const { return d->scan.running; }

Reader::Error Reader::error() const { return Error(d->error); }

QString Reader::errorString() const { return d->errorString; }

void Reader::setPortMap(const PortMap *map)
{
    d->ownPortMap = map != nullptr;
    d->control->setPortMap(map);
}

bool Reader::event(QEvent *event)
{
    if (event->type() == QEvent::DeferredDelete && d->waits > 0) {
        d->deleteHeld = true;
        return true;
    }
    return QObject::event(event);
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
    const QPointer<Reader> alive(this);
    if (!d->beginCall())
        return;
    for (const auto &[number, text] : errors) {
        d->fail(number, text);
        if (!alive)
            return;
    }
    // A refused value leaves the reader on another port or settings than the host meant: it
    // stays closed rather than open whatever device that is.
    if (errors.isEmpty())
        setOpen(openWished);
}

} // namespace velorin
