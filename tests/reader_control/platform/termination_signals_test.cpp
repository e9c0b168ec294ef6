#include <support/event_wait.h>

#include <velorin/termination_signals.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using velorin::TerminationSignals;

namespace {

sighandler_t actionOf(int signal)
{
    struct sigaction action = {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// How a child that runs body ends: its exit status, or -signal when a signal ended it.
int endingOf(const std::function<void()> &body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

} // namespace

TEST(TerminationSignalsTest, EachSignalArrivesFromTheEventLoopAndTheEarlierActionComesBack)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const sighandler_t before = actionOf(signal);
        {
            TerminationSignals termination;
            ASSERT_TRUE(termination.isActive());
            // One at a time: another made meanwhile leaves the signals alone.
            const TerminationSignals second;
            EXPECT_FALSE(second.isActive());

            QList<int> received;
            QObject::connect(&termination, &TerminationSignals::received,
                             [&](int number) { received << number; });
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_TRUE(received.isEmpty()) << "delivered inside the signal handler";
            ASSERT_TRUE(velorin::testing::waitUntil([&] { return !received.isEmpty(); }));
            QCoreApplication::processEvents();
            EXPECT_EQ(received, QList<int>{signal}); // once
        }
        EXPECT_EQ(actionOf(signal), before);
        // Taken over again once the first is gone.
        EXPECT_TRUE(TerminationSignals().isActive());
    }
}

TEST(TerminationSignalsTest, ASecondSignalEndsTheProcessAtOnceAndAnIgnoredOneStaysIgnored)
{
    struct Row
    {
        const char *name;
        int forcedStatus; // -1: the default
        int signal;
        int ending;
    };
    const Row rows[] = {
        {"by default as the shell counts a signal", -1, SIGTERM, 128 + SIGTERM},
        {"with the status asked for", 130, SIGTERM, 130},
        {"whichever signal comes second", -1, SIGHUP, 128 + SIGHUP},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(endingOf([&] {
                      TerminationSignals termination;
                      termination.setForcedExitStatus(row.forcedStatus);
                      // The thread never returns to its loop: the first waits unhandled.
                      ::raise(SIGINT);
                      ::raise(row.signal);
                      ::_exit(99);
                  }),
                  row.ending);
    }

    // Under nohup SIGHUP is ignored: a program that takes the others over still ignores it.
    EXPECT_EQ(endingOf([] {
                  std::signal(SIGHUP, SIG_IGN);
                  const TerminationSignals termination;
                  ::raise(SIGHUP);
                  ::_exit(actionOf(SIGHUP) == SIG_IGN ? 7 : 8);
              }),
              7);
}
