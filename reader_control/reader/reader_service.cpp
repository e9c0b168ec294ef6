// The Reader through velorin serve: while the service holds the port, opening it subscribes to
// the service's reader instead (unless direct), and the service's events and replies become the
// Reader's signals, in the order and with the numbers and texts the direct path gives.
#include "reader/reader_p.h"

#include <velorin/card_swipe_json.h>
#include <velorin/com_client.h>
#include <velorin/user_folders.h>

#include <QDir>
#include <QFileInfo>

namespace velorin {

namespace {

// A service that did not answer in time is not asked again by the retrying for this long, so
// that a stuck one does not hold the host up at every try.
constexpr int kStuckServiceQuietMs = 10000;

// A message the service gives as its text (an answer, a message that is no swipe) as a value,
// without parsing it again.
CardSwipe messageValue(const QString &text)
{
    return swipeFromJson({{QStringLiteral("message"), text}});
}

} // namespace

std::unique_ptr<ServiceBackend> ReaderPrivate::connectToService(QString *trouble)
{
    trouble->clear();
    const QString path = serviceSocketPath();
    // No socket costs no more than this look.
    if (direct || path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    std::unique_ptr<ServiceBackend> backend = ServiceBackend::connectTo(path, trouble);
    if (!trouble->isEmpty())
        serviceStuck = QDeadlineTimer(kStuckServiceQuietMs);
    return backend;
}

bool ReaderPrivate::servesOurDevice(const ServiceBackend::ServedPort &served) const
{
    // The service resolves "COM" n in its own map: it is this port only when it names the
    // device this Reader's map names, also while the device is away (a lost reader names the
    // device it waits for), so that a Reader of another map never takes the service's port.
    const std::optional<PortEntry> entry =
        control->comClient().portMap().entryFor(QStringLiteral("COM%1").arg(served.port));
    if (served.device.isEmpty() || !entry || entry->devicePath.isEmpty())
        return !ownPortMap;
    const QString ours = QFileInfo(entry->devicePath).canonicalFilePath();
    const QString theirs = QFileInfo(served.device).canonicalFilePath();
    if (!ours.isEmpty() && !theirs.isEmpty())
        return ours == theirs;
    return QDir::cleanPath(entry->devicePath) == QDir::cleanPath(served.device);
}

RuntimeError ReaderPrivate::toldWhenServed(const RuntimeError &inUse, qint32 number) const
{
    // Asked only once the port was found in use: an opening that works costs nothing more.
    const QString path = serviceSocketPath();
    if (!direct || inUse.number() != PortAlreadyOpen || path.isEmpty() || !QFileInfo::exists(path))
        return inUse;
    QString trouble;
    const std::unique_ptr<ServiceBackend> backend = ServiceBackend::connectTo(path, &trouble);
    const std::optional<ServiceBackend::ServedPort> served =
        backend ? backend->served(number) : std::nullopt;
    if (!served || !servesOurDevice(*served))
        return inUse;
    return RuntimeError(inUse.number(),
                        inUse.description()
                            + QStringLiteral("; %1 holds it: open it without direct (the CLI: "
                                             "without --direct) to share it through the service")
                                  .arg(backend->serviceName()));
}

ReaderPrivate::ServiceOpening
ReaderPrivate::openThroughService(std::unique_ptr<ServiceBackend> connected)
{
    ServiceOpening opening;
    std::unique_ptr<ServiceBackend> backend =
        connected ? std::move(connected) : connectToService(&opening.trouble);
    if (!backend)
        return opening;
    const qint32 number = control->DevicePort();
    const std::optional<ServiceBackend::ServedPort> served = backend->served(number);
    if (!served || !servesOurDevice(*served))
        return opening;
    opening.outcome = ServiceOpening::Refused;
    if (served->state != QLatin1String("open")) {
        opening.number = served->errorNumber != 0 ? served->errorNumber : DeviceUnavailable;
        opening.text = QStringLiteral("COM%1 is held by %2 and not open there: %3")
                           .arg(number)
                           .arg(backend->serviceName(), served->errorText);
        return opening;
    }
    if (const std::optional<RuntimeError> refused = backend->subscribe(number)) {
        opening.number = refused->number();
        opening.text = refused->description();
        return opening;
    }
    opening.outcome = ServiceOpening::Opened;
    service = backend.release();
    service->setParent(q);
    serviceOpen = true;
    serviceDevice = served->device;
    QObject::connect(service, &ServiceBackend::swiped, q, [this](const CardSwipe &swipe) {
        tookFromService(swipe.message());
        announceMessage(swipe.message(), swipe);
    });
    QObject::connect(service, &ServiceBackend::messageArrived, q,
                     [this](const QString &text, bool late, qint64 request) {
                         onServiceMessage(text, late, request);
                     });
    QObject::connect(service, &ServiceBackend::answered, q,
                     [this](qint64 id, const QString &answer) {
                         onServiceReply(id, true, answer, 0, QString());
                     });
    QObject::connect(service, &ServiceBackend::failed, q,
                     [this](qint64 id, int failure, const QString &text) {
                         onServiceReply(id, false, QString(), failure, text);
                     });
    QObject::connect(service, &ServiceBackend::linkLost, q,
                     [this](const QString &reason) { onServiceLinkLost(reason); });
    QObject::connect(service, &ServiceBackend::linkBack, q,
                     [this](const QString &device) { onServiceLinkBack(device); });
    QObject::connect(service, &ServiceBackend::linkRefused, q,
                     [this](const QString &device, const QString &reason) {
                         Q_EMIT q->linkRefused(device, reason);
                     });
    QObject::connect(
        service, &ServiceBackend::readerError, q,
        [this](int failure, const QString &text) { announceReceiveError(failure, text); });
    QObject::connect(service, &ServiceBackend::connectionLost, q,
                     [this](const QString &text) { onServiceGone(text); });
    sync();
    return opening;
}

void ReaderPrivate::dropConnection(ServiceBackend *&backend)
{
    if (!backend)
        return;
    // Possibly from inside one of its own signals: it goes once that has returned, and
    // nothing of it reaches the Reader meanwhile.
    QObject::disconnect(backend, nullptr, nullptr, nullptr);
    backend->deleteLater();
    backend = nullptr;
}

void ReaderPrivate::closeService()
{
    dropConnection(service);
    serviceOpen = false;
    plainSends.clear();
}

void ReaderPrivate::tookFromService(const QString &message)
{
    lastFromService = true;
    serviceLastMessage = message;
}

void ReaderPrivate::onServiceMessage(const QString &text, bool late, qint64 request)
{
    const CardSwipe value = messageValue(text);
    if (late && request != 0 && request == owedServiceId && owedGrace.isActive()) {
        owedGrace.stop();
        owedServiceId = 0;
        tookFromService(text);
        announceAnswer(&Reader::lateAnswer, std::exchange(owedId, 0), text, value);
        return;
    }
    // send()'s answer when it came late, or an answer owed past its grace time: a message, as
    // on the port itself.
    tookFromService(text);
    announceMessage(text, value);
}

void ReaderPrivate::onServiceReply(qint64 serviceId, bool ok, const QString &answer, qint32 number,
                                   const QString &text)
{
    if (plainSends.remove(serviceId)) {
        // send()'s answer is a message like any other; its want of one is no error.
        if (ok) {
            tookFromService(answer);
            announceMessage(answer, messageValue(answer));
        } else if (number != NoAnswer && setError(number, text))
            Q_EMIT q->errorOccurred(int(number), text);
        return;
    }
    if (!requests.empty() && requests.front().serviceId == serviceId && answerTimer.isActive()) {
        if (!ok) {
            // The service's number and text; a late answer is still owed.
            failAnswerAwaited(number, text);
            return;
        }
        answerTimer.stop();
        const int id = requests.front().id;
        requests.pop_front();
        tookFromService(answer);
        announceAnswer(&Reader::answered, id, answer, messageValue(answer));
        return;
    }
    // A request cancelled on its way: its answer is owed, as on the port itself.
    if (ok && serviceId == owedServiceId && owedGrace.isActive()) {
        owedGrace.stop();
        owedServiceId = 0;
        tookFromService(answer);
        announceAnswer(&Reader::lateAnswer, std::exchange(owedId, 0), answer, messageValue(answer));
    }
}

void ReaderPrivate::onServiceLinkLost(const QString &reason)
{
    if (!serviceOpen)
        return;
    serviceOpen = false;
    // With reconnect the subscription stays: the service opens the reader again and says so.
    if (reconnect)
        retrying = true;
    announceReceiveError(LinkLost, reason);
}

void ReaderPrivate::onServiceLinkBack(const QString &device)
{
    if (serviceOpen || !retrying)
        return;
    serviceOpen = true;
    serviceDevice = device;
    endRetrying();
    const QPointer<Reader> alive(q);
    if (sync() && alive)
        Q_EMIT q->linkBack(device);
}

void ReaderPrivate::onServiceGone(const QString &text)
{
    const bool wasOpen = serviceOpen;
    closeService();
    const QString reason = QStringLiteral("COM%1: %2").arg(control->DevicePort()).arg(text);
    // The retry waits for the service to come back; the host's own setOpen(true) chooses again
    // (the port, free then, opened directly).
    awaitService = true;
    if (!wasOpen) {
        if (retrying)
            startRetrying();
        else
            sync();
        return;
    }
    if (reconnect)
        retrying = true;
    announceReceiveError(LinkLost, reason);
}

QString ReaderPrivate::serviceStuckText(int timeoutMs) const
{
    return QStringLiteral("No answer from COM%1 within %2 ms: %3 did not reply")
        .arg(control->DevicePort())
        .arg(timeoutMs)
        .arg(service ? service->serviceName() : QStringLiteral("velorin serve"));
}

bool Reader::direct() const { return d->direct; }

void Reader::setDirect(bool direct)
{
    if (!d->beginCall() || direct == d->direct)
        return;
    d->direct = direct;
    Q_EMIT directChanged(direct);
}

bool Reader::viaService() const { return d->service != nullptr; }

} // namespace velorin
