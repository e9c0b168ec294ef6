// Command sending and waiting. Every wait keeps the host's events flowing, so host handlers,
// the receive path and timers run inside it and may call into the control again.
#include "control/ctlVelorin_p.h"

#include "serial/command_framing_p.h"

#include <velorin/clock.h>
#include <velorin/com_client.h>
#include <velorin/command_framing.h>
#include <velorin/runtime_error.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>

#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

namespace velorin {

namespace {
// The asynchronous sends wait this long when nothing else was asked for.
constexpr qint16 kDefaultSendTimeOut = 3;
} // namespace

ctlVelorinPrivate::WaitEnd ctlVelorinPrivate::waitUntil(double deadline,
                                                        const std::function<bool()> &done)
{
    // The passes run inside an event loop of the wait's own. An application that quits (quit(),
    // exit(), its last window closed) ends every event loop of its thread, this one with them,
    // so the wait ends at once instead of holding the process until its time is up.
    // The passes start from a queued call: a timer could wait behind busy descriptors, as the
    // GLib dispatcher runs timers at idle priority inside an event loop.
    QEventLoop loop;
    QThread *const thread = QThread::currentThread();
    const int level = thread->loopLevel() + 1;
    std::optional<WaitEnd> end;
    std::exception_ptr failure;
    std::function<void()> start;
    start = [&] {
        // The queued call may be taken by a deeper event loop than ours: the GLib dispatcher can
        // serve a descriptor before it, and a handler may begin another wait (a send from
        // OnDataReceived). Our passes would then hold that wait until our own time is up, so
        // they start once our loop is the innermost again, that is when it is about to sleep.
        if (thread->loopLevel() > level) {
            auto *dispatcher = QAbstractEventDispatcher::instance(thread);
            auto resume = std::make_shared<QMetaObject::Connection>();
            *resume = QObject::connect(
                dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, [&, resume] {
                    if (thread->loopLevel() > level)
                        return;
                    QObject::disconnect(*resume);
                    QMetaObject::invokeMethod(&loop, start, Qt::QueuedConnection);
                });
            return;
        }
        try {
            end = processEventsUntil(loop, deadline, done);
        } catch (...) {
            failure = std::current_exception(); // never through the event loop
        }
        loop.exit();
    };
    QMetaObject::invokeMethod(&loop, start, Qt::QueuedConnection);
    loop.exec(); // returns at once when the thread's loops have already been told to quit
    if (failure)
        std::rethrow_exception(failure);
    return end.value_or(WaitEnd::Quitting);
}

ctlVelorinPrivate::WaitEnd ctlVelorinPrivate::processEventsUntil(const QEventLoop &loop,
                                                                 double deadline,
                                                                 const std::function<bool()> &done)
{
    // Sleeps in the event dispatcher instead of spinning; the wake timer ends the sleep at the
    // deadline when no event comes sooner. Time is read from the control's clock only, so a
    // substituted clock decides when the wait is over. Every pass may run a handler that
    // destroys the control: nothing of it is read after that.
    const QPointer<const QObject> alive(this);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        // Posted events first, also those queued before the wait began: the GLib dispatcher
        // would keep them until the wait ends when the host started it from a queued call.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!alive)
            return WaitEnd::Destroyed;
        if (!loop.isRunning())
            return WaitEnd::Quitting;
        const double now = clock->seconds();
        if (now >= deadline)
            return WaitEnd::TimedOut;
        const bool finished = done();
        if (!alive)
            return WaitEnd::Destroyed;
        if (finished)
            return WaitEnd::Done;
        const double remainingMs = std::ceil((deadline - now) * 1000.0);
        wake.start(int(qMin(remainingMs, double(std::numeric_limits<int>::max()))));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

bool ctlVelorinPrivate::sendAndWait(QString &lpstrData, bool insertLength, WaitEnd *end)
{
    try {
        if (m_intSendTimeOut == 0)
            m_intSendTimeOut = kDefaultSendTimeOut;
        // The caller's variable takes each framing step as it is made, also when a later
        // step or the send itself fails.
        lpstrData = withTerminator(lpstrData);
        if (insertLength)
            lpstrData = withLengthField(lpstrData);
        requireSingleByteCharacters(lpstrData);
        if (!ctlComClient->IsOpen())
            return false;

        ctlComClient->setReceiveThreshold(1);
        m_CardData.clear();
        m_CommandOutput.clear();
        ctlComClient->WriteOutput(lpstrData);
        m_blnRxComplete = false;

        // The response arrives through the receive path, which sets m_blnRxComplete. A lost
        // link ends the wait at once: no response can come.
        const quint32 losses = m_linkLosses;
        const WaitEnd ended = waitUntil(clock->seconds() + m_intSendTimeOut,
                                        [&] { return m_blnRxComplete || m_linkLosses != losses; });
        if (end)
            *end = ended;
        if (ended == WaitEnd::Destroyed)
            return false;
        return m_linkLosses == losses && ended != WaitEnd::Quitting;
    } catch (...) {
        return false;
    }
}

bool ctlVelorinPrivate::sendAndCollect(const QString &lpstrData, QVariant &lpstrResult,
                                       bool insertLength)
{
    try {
        const QString command = framedCommand(lpstrData, insertLength);
        // Messages that arrived before the command are not its response: they take the usual
        // receive path (stored, parsed, announced), and only what comes after the write is
        // collected. An announcement's handler may close the port.
        if (ctlComClient->IsOpen() && ctlComClient->InputCount() > 0 && !receiveWaiting())
            return false;
        if (!ctlComClient->IsOpen()) {
            ctlComClient->setReceiveThreshold(1);
            return false;
        }

        // The receive path stays idle while this send reads the input itself. Messages it has
        // already completed (a send from inside OnDataReceived) are not this response: they
        // stay queued and are announced in turn.
        ctlComClient->setReceiveThreshold(0);
        m_strRxBuffer.clear();
        m_blnOverrunReported = false;
        ctlComClient->WriteOutput(command);
        m_tmrSyncRead.start(qMax(0, m_RXTimeOut));

        // The response is complete when its first terminator is its last character; past the
        // receive buffer's bound the send stops collecting.
        const quint32 losses = m_linkLosses;
        ReceiveFramer::Response response = ReceiveFramer::Response::Incomplete;
        const WaitEnd ended = waitUntil(clock->seconds() + m_RXTimeOut / 1000.0, [&] {
            if (m_linkLosses != losses)
                return true;
            if (!ctlComClient->IsOpen()) {
                // Closed under us: one more pass lets a lost link's report (already queued by
                // the component) reach the host while this send still runs.
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                return true;
            }
            if (ctlComClient->InputCount() <= 0)
                return false;
            const auto collected = qScopeGuard([this] { ctlComClient->discardInput(); });
            response = m_strRxBuffer.collect(ctlComClient->waitingInput(), m_TermChar);
            return response != ReceiveFramer::Response::Incomplete;
        });
        if (ended == WaitEnd::Destroyed)
            return false;
        m_tmrSyncRead.stop();

        const bool linkLost = m_linkLosses != losses || !ctlComClient->IsOpen();
        const bool overrun = response == ReceiveFramer::Response::Overrun;
        lpstrResult = m_strRxBuffer.text();
        m_CommandOutput = lpstrResult.toString();
        if (!linkLost)
            ctlComClient->setInputCount(0); // late characters of this response are not a message
        m_strRxBuffer.clear();
        ctlComClient->setReceiveThreshold(1);
        if (overrun)
            raiseOnError(ReceiveOverrun,
                         QStringLiteral("Response overflow on %1: more than %2 characters arrived "
                                        "for a synchronous send without completing its response; "
                                        "the send stopped and discarded what was still waiting")
                             .arg(ctlComClient->PortName())
                             .arg(ReceiveFramer::kWaitingLimit));
        return !linkLost && !overrun && ended != WaitEnd::Quitting;
    } catch (...) {
        m_tmrSyncRead.stop();
        try {
            ctlComClient->setReceiveThreshold(1);
        } catch (...) { }
        return false;
    }
}

bool ctlVelorin::SendData(QString &lpstrData) { return d->sendAndWait(lpstrData, true); }
bool ctlVelorin::SendDataWlen(QString &lpstrData) { return d->sendAndWait(lpstrData, false); }

bool ctlVelorin::SendDataSync(const QString &lpstrData, QVariant &lpstrResult)
{
    return d->sendAndCollect(lpstrData, lpstrResult, true);
}

bool ctlVelorin::SendDataSyncWlen(const QString &lpstrData, QVariant &lpstrResult)
{
    return d->sendAndCollect(lpstrData, lpstrResult, false);
}

bool ctlVelorin::Wait(qint16 &WaitTime)
{
    // Nothing to wait for but the time (or the application's end); 0 or less makes one pass
    // over the pending events.
    d->waitUntil(d->clock->seconds() + WaitTime, [] { return false; });
    return true;
}

} // namespace velorin
