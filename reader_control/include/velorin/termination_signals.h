#pragma once

#include <velorin/velorin_global.h>

#include <QObject>

#include <memory>

namespace velorin {

// For a program that wants its ports closed, and their lock files gone, when it is told to end
// (Ctrl-C, `kill`, a closed terminal, the session ending): while it lives, SIGINT, SIGTERM and
// SIGHUP arrive as received() on the thread that made it, from that thread's event loop (also
// inside the control's waits and other nested loops), instead of ending the process where it
// stands. Quit the event loop there and let the objects that hold ports be destroyed:
//
//   velorin::TerminationSignals termination;
//   QObject::connect(&termination, &velorin::TerminationSignals::received, &app,
//                    [](int signal) { QCoreApplication::exit(128 + signal); });
//
// The library never takes these signals over by itself; only a program that makes one does.
// The first signal is the program's to handle. A second one ends the process at once with
// forcedExitStatus() (the thread may be stuck in a call that never returns); locks then stay
// behind until the next open finds them stale. A signal that was ignored when it was made
// (SIGHUP under nohup) stays ignored. One at a time: while one is active another is not
// (isActive() is false). The signals' earlier actions come back when it is destroyed.
class VELORIN_EXPORT TerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // Whether the signals are taken over: false while another one is active, or when no pipe
    // could be made for them (they then keep their action: the process just ends).
    bool isActive() const;

    // The exit status (0 to 255) a second signal ends the process with; -1, the default: 128
    // plus that signal's number, as a shell reports a process a signal ended. Setting it on one
    // that is not active does nothing.
    int forcedExitStatus() const;
    void setForcedExitStatus(int status);

Q_SIGNALS:
    // SIGINT, SIGTERM or SIGHUP arrived (its number); emitted once, for the first.
    void received(int signal);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velorin
