/*
 * Runs the calling thread's Qt events until a condition holds, a time passes or the application
 * quits.
 */
#include <support/event_wait.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace velorin::testing {

bool waitUntil(const std::function<bool()> &condition, int deadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    QTimer tick; // wakes the loop now and then for conditions that no event announces
    tick.start(20);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // WaitForMoreEvents blocks with no limit of its own, so the 20 ms tick also bounds how
        // late an expired deadline is noticed.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int execApplicationWith(const std::function<void()> &action)
{
    QTimer::singleShot(0, action);
    return QCoreApplication::exec();
}

void processEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace velorin::testing
