// Commands and requests of the Reader: written at once, answered through signals. The answer of
// a request is the first message after it that is not a card swipe, so a swipe that arrives
// before, during or in the same read as an answer is announced as a swipe all the same. A
// request that stopped waiting (its time-out, a cancel) still has its answer on the way: until
// that answer or the grace time, the next request is not written, so no answer is ever taken
// for the next command's.
#include "reader/reader_p.h"

#include <velorin/com_client.h>
#include <velorin/command_framing.h>
#include <velorin/runtime_error.h>

#include <QEventLoop>

#include <algorithm>
#include <limits>

namespace velorin {

std::optional<QString> ReaderPrivate::framedForSending(const QString &command, bool withLength)
{
    QString framed;
    try {
        requireOneCommand(command, control->TermChar());
        framed = framedCommand(command, withLength);
    } catch (const RuntimeError &e) {
        fail(e.number(), e.description());
        return std::nullopt;
    }
    if (!isOpen()) {
        fail(PortNotOpen, standardErrorText(PortNotOpen));
        return std::nullopt;
    }
    return framed;
}

std::optional<RuntimeError> ReaderPrivate::writeOldest()
{
    if (service) {
        // The service times the answer itself; the Reader's own timer only guards against a
        // service that never replies.
        Request &oldest = requests.front();
        oldest.serviceId = service->send(control->DevicePort(), oldest.command, oldest.withLength,
                                         qMax(1, oldest.timeoutMs));
        if (oldest.serviceId == 0) {
            requests.pop_front();
            return service->closedError();
        }
        answerTimer.start(qMin(oldest.timeoutMs, ServiceBackend::kLongestTimeoutMs)
                          + kServiceReplyMarginMs);
        return std::nullopt;
    }
    try {
        control->comClient().WriteOutput(requests.front().framed);
        answerTimer.start(requests.front().timeoutMs);
        return std::nullopt;
    } catch (const RuntimeError &e) {
        requests.pop_front();
        return e;
    }
}

bool ReaderPrivate::lineFree() const { return !answerTimer.isActive() && !owedGrace.isActive(); }

void ReaderPrivate::startNextRequest()
{
    const QPointer<Reader> alive(q);
    while (alive && lineFree() && !requests.empty()) {
        const int id = requests.front().id;
        if (const std::optional<RuntimeError> refused = writeOldest())
            Q_EMIT q->requestFailed(id, int(refused->number()), refused->description());
    }
}

bool ReaderPrivate::takeAnswer(const QString &message, const CardSwipe &swipe)
{
    if (swipe.isSwipe() || !answerTimer.isActive() || requests.empty())
        return false;
    answerTimer.stop();
    const int id = requests.front().id;
    requests.pop_front();
    announceAnswer(&Reader::answered, id, message, swipe);
    return true;
}

bool ReaderPrivate::takeLateAnswer(const QString &message, const CardSwipe &swipe)
{
    if (swipe.isSwipe() || !owedGrace.isActive())
        return false;
    owedGrace.stop();
    announceAnswer(&Reader::lateAnswer, std::exchange(owedId, 0), message, swipe);
    return true;
}

// An answer's signal, then its value, then the next request, as long as the host that a signal
// reaches does not destroy the Reader.
void ReaderPrivate::announceAnswer(void (Reader::*signal)(int, const QString &), int id,
                                   const QString &message, const CardSwipe &swipe)
{
    const QPointer<Reader> alive(q);
    if (!sync())
        return;
    Q_EMIT(q->*signal)(id, message);
    if (alive)
        Q_EMIT q->received(swipe, id);
    if (alive)
        startNextRequest();
}

void ReaderPrivate::oweAnswer(int id, int waitedMs, qint64 serviceId)
{
    const int graceMs = qMin(waitedMs, Reader::kLateAnswerGraceMs);
    if (graceMs <= 0)
        return;
    owedId = id;
    owedServiceId = serviceId;
    owedGrace.start(graceMs);
}

void ReaderPrivate::onOwedAnswerMissing()
{
    owedId = 0;
    startNextRequest();
}

void ReaderPrivate::failRequests(qint32 number, const QString &text)
{
    // A new link owes nothing: what the old one had on its way is gone with it.
    owedGrace.stop();
    owedId = 0;
    owedServiceId = 0;
    answerTimer.stop();
    const std::deque<Request> failed = std::exchange(requests, {});
    const QPointer<Reader> alive(q);
    for (const Request &request : failed) {
        if (!alive)
            return;
        Q_EMIT q->requestFailed(request.id, int(number), text);
    }
}

void ReaderPrivate::onAnswerTimedOut()
{
    if (service) {
        failAnswerAwaited(NoAnswer,
                          serviceStuckText(requests.empty() ? 0 : requests.front().timeoutMs));
        return;
    }
    failAnswerAwaited(NoAnswer,
                      QStringLiteral("No answer from COM%1 within %2 ms")
                          .arg(control->DevicePort())
                          .arg(requests.empty() ? 0 : requests.front().timeoutMs));
}

void ReaderPrivate::failAnswerAwaited(qint32 number, const QString &text)
{
    if (requests.empty() || (!answerTimer.isActive() && number != NoAnswer))
        return;
    answerTimer.stop();
    const int id = requests.front().id;
    const int waitedMs = requests.front().timeoutMs;
    const qint64 serviceId = requests.front().serviceId;
    requests.pop_front();
    // Owed before anyone hears of the failure: a request made from its handler waits too.
    if (number == NoAnswer)
        oweAnswer(id, waitedMs, serviceId);
    const QPointer<Reader> alive(q);
    Q_EMIT q->requestFailed(id, int(number), text);
    if (alive)
        startNextRequest();
}

bool Reader::send(const QString &command, bool withLength)
{
    if (!d->beginCall())
        return false;
    const std::optional<QString> framed = d->framedForSending(command, withLength);
    if (!framed)
        return false;
    if (d->service) {
        // Whatever answers comes as a message; the service's wait for it is responseTimeout.
        const qint64 id = d->service->send(port(), command, withLength, qMax(1, responseTimeout()));
        if (id == 0) {
            const RuntimeError closed = d->service->closedError();
            d->fail(closed.number(), closed.description());
            return false;
        }
        d->plainSends.insert(id);
        return true;
    }
    try {
        d->control->comClient().WriteOutput(*framed);
    } catch (const RuntimeError &e) {
        d->fail(e.number(), e.description());
        return false;
    }
    return true;
}

int Reader::request(const QString &command, bool withLength)
{
    return request(command, RequestOptions{.withLength = withLength});
}

int Reader::request(const QString &command, const RequestOptions &options)
{
    if (!d->beginCall())
        return 0;
    if (options.timeoutMs < -1) {
        d->fail(InvalidProcedureCall,
                QStringLiteral("%1: a request's time-out is -1 (the response time-out) or 0 "
                               "and more milliseconds, not %2")
                    .arg(standardErrorText(InvalidProcedureCall))
                    .arg(options.timeoutMs));
        return 0;
    }
    const std::optional<QString> framed = d->framedForSending(command, options.withLength);
    if (!framed)
        return 0;
    // Ids count up from 1 and wrap past the last int, never to 0.
    d->lastRequestId =
        d->lastRequestId == std::numeric_limits<int>::max() ? 1 : d->lastRequestId + 1;
    const int id = d->lastRequestId;
    const int timeoutMs = options.timeoutMs >= 0 ? options.timeoutMs : qMax(0, responseTimeout());
    d->requests.push_back({id, *framed, timeoutMs, command, options.withLength});
    // One that goes out now and cannot be written has not started: its caller hears why.
    if (d->requests.size() == 1 && d->lineFree()) {
        if (const std::optional<RuntimeError> refused = d->writeOldest()) {
            d->fail(refused->number(), refused->description());
            return 0;
        }
    }
    return id;
}

bool Reader::cancelRequest(int id)
{
    if (!d->beginCall())
        return false;
    const auto found = std::find_if(d->requests.cbegin(), d->requests.cend(),
                                    [id](const ReaderPrivate::Request &r) { return r.id == id; });
    if (found == d->requests.cend())
        return false;
    const bool onTheLine = found == d->requests.cbegin() && d->answerTimer.isActive();
    const int waitedMs = found->timeoutMs;
    const qint64 serviceId = found->serviceId;
    d->requests.erase(found);
    if (onTheLine) {
        d->answerTimer.stop();
        d->oweAnswer(id, waitedMs, serviceId);
    }
    const QPointer<Reader> alive(this);
    Q_EMIT requestFailed(
        id, NoAnswer,
        QStringLiteral("The request to COM%1 was cancelled before its answer came").arg(port()));
    if (alive)
        d->startNextRequest();
    return true;
}

QString Reader::incompleteMessage() const { return d->control->waitingText(); }

QString Reader::requestAndWait(const QString &command, bool withLength)
{
    QEventLoop loop;
    QString answer;
    bool finished = false;
    int id = 0;
    QObject::connect(this, &Reader::answered, &loop, [&](int answeredId, const QString &text) {
        if (answeredId == id) {
            answer = text;
            finished = true;
            loop.quit();
        }
    });
    QObject::connect(this, &Reader::requestFailed, &loop,
                     [&](int failedId, int number, const QString &text) {
                         if (failedId == id) {
                             // The outcome of this call: error() says why nothing came.
                             d->setError(number, text);
                             finished = true;
                             loop.quit();
                         }
                     });
    id = request(command, withLength);
    if (id == 0 || finished)
        return answer;
    return d->runLoop(loop) ? answer : QString();
}

void Reader::wait(int milliseconds)
{
    QEventLoop loop;
    d->runLoop(loop, qMax(0, milliseconds));
}

} // namespace velorin
