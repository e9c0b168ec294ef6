// The self-pipe that turns termination signals into an event of the thread's loop.
#include <velorin/termination_signals.h>

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace velorin {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);

// A signal handler may only write to a descriptor and read plain values; the notifier reads
// the pipe on the thread.
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_seen = 0;
volatile std::sig_atomic_t g_forcedExitStatus = -1; // -1: 128 + the signal
std::atomic_bool g_taken{false};

void onSignal(int signal)
{
    // The first is handled on the thread; a second ends the process here, whatever the thread
    // is stuck in.
    if (g_seen != 0)
        ::_exit(g_forcedExitStatus >= 0 ? int(g_forcedExitStatus) : 128 + signal);
    g_seen = 1;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

struct TerminationSignals::Private
{
    bool active = false;
    QSocketNotifier *notifier = nullptr;
    struct sigaction previous[kSignalCount] = {};
    bool replaced[kSignalCount] = {};
};

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    if (g_taken.exchange(true))
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_taken = false;
        return;
    }
    d->active = true;
    g_seen = 0;
    g_forcedExitStatus = -1;
    d->notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1)
            Q_EMIT received(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction &previous = d->previous[i];
        if (::sigaction(kSignals[i], nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        d->replaced[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!d->active)
        return;
    for (int i = 0; i < kSignalCount; ++i) {
        if (d->replaced[i])
            ::sigaction(kSignals[i], &d->previous[i], nullptr);
    }
    delete d->notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_taken = false;
}

bool TerminationSignals::isActive() const { return d->active; }

int TerminationSignals::forcedExitStatus() const
{
    return g_forcedExitStatus >= 0 ? int(g_forcedExitStatus) : -1;
}

void TerminationSignals::setForcedExitStatus(int status)
{
    if (d->active)
        g_forcedExitStatus = status < 0 ? -1 : status & 0xff;
}

} // namespace velorin
