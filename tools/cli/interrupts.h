#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace velorin::cli {

// Turns SIGINT (Ctrl-C), SIGTERM and SIGHUP into a call on this thread, made whenever events are
// processed (also inside the control's waits), so the tool can close its port before it ends.
// A second signal ends the tool at once with ExitInterrupted, whatever it is doing (the first
// cannot be handled while the thread is stuck in a call); the port's lock file may then stay
// behind, until the next open finds it stale. One at a time; the signals get their default
// action back when it is destroyed.
class Interrupts : public QObject
{
public:
    explicit Interrupts(std::function<void(int signal)> handler);
    ~Interrupts() override;

private:
    std::function<void(int)> m_handler;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace velorin::cli
