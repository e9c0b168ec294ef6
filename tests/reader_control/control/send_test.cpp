#include "link_fixture.h"

#include <velorin/runtime_error.h>

#include <QCoreApplication>
#include <QScopeGuard>

#include <functional>
#include <optional>

using namespace velorin;
using namespace velorin::testing;

namespace {

enum class Method { SendData, SendDataWlen, SendDataSync, SendDataSyncWlen };

bool isSynchronous(Method m) { return m == Method::SendDataSync || m == Method::SendDataSyncWlen; }

// Calls one of the four sends; command receives what the caller's variable holds afterwards.
bool send(ctlVelorin &control, Method method, QString &command, QVariant *result = nullptr)
{
    QVariant ignored;
    QVariant &out = result ? *result : ignored;
    switch (method) {
    case Method::SendData: return control.SendData(command);
    case Method::SendDataWlen: return control.SendDataWlen(command);
    case Method::SendDataSync: return control.SendDataSync(command, out);
    case Method::SendDataSyncWlen: return control.SendDataSyncWlen(command, out);
    }
    return false;
}

const Method allMethods[] = {Method::SendData, Method::SendDataWlen, Method::SendDataSync,
                             Method::SendDataSyncWlen};

struct FramedSend
{
    const char *name;
    Method method;
    QString command;
    QString onTheWire; // as the reader printed it, without the final carriage return
};

class Sends : public LinkTest, public ::testing::WithParamInterface<FramedSend>
{
};

TEST_P(Sends, FrameTheCommandAndTakeTheResponse)
{
    const FramedSend &c = GetParam();
    // A swipe first, so that what the send leaves alone can be told apart.
    ASSERT_TRUE(reader->control("swipe"));
    ASSERT_TRUE(waitForMessages(1));
    const QString swipe = control->CardData();
    site.events.clear();

    QString command = c.command;
    QVariant result;
    ASSERT_TRUE(send(*control, c.method, command, &result));
    ASSERT_TRUE(reader->waitForReceived(1));
    EXPECT_EQ(reader->received(), QStringList{c.onTheWire});
    EXPECT_EQ(control->CommandOutput(), QStringLiteral("OK\r"));
    if (isSynchronous(c.method)) {
        EXPECT_EQ(command, c.command); // passed by value
        EXPECT_EQ(result.toString(), QStringLiteral("OK\r"));
        EXPECT_EQ(control->CardData(), swipe);
        EXPECT_TRUE(messages().isEmpty());
    } else {
        EXPECT_EQ(command, c.onTheWire + u'\r');
        EXPECT_EQ(control->CardData(), QStringLiteral("OK\r"));
        EXPECT_EQ(messages(), QStringList{"OK\r"});
    }
    EXPECT_EQ(control->comClient().ReceiveThreshold(), 1);
}

const QString twenty(20, u'5');

INSTANTIATE_TEST_SUITE_P(
    Framing, Sends,
    ::testing::Values(
        FramedSend{"SendDataInsertsTheLength", Method::SendData, "0003", "000103"},
        FramedSend{"SendDataWlenKeepsItsTerminator", Method::SendDataWlen, "000103\r", "000103"},
        FramedSend{"SendDataWlenAddsTheTerminator", Method::SendDataWlen, "0003", "0003"},
        FramedSend{"SendDataSyncCountsTwentyAsTen", Method::SendDataSync, "AB" + twenty,
                   "AB10" + twenty},
        FramedSend{"SendDataSyncWlenAddsNoLength", Method::SendDataSyncWlen, "0003", "0003"}),
    [](const auto &row) { return std::string(row.param.name); });

// Sends that must write nothing: each row is tried with each of the four methods.
struct RefusedSend
{
    const char *name;
    bool portOpen;
    QString command;
    QString variableAfterSendData; // what an asynchronous send leaves in the caller's variable
};

class RefusedSends : public LinkTest, public ::testing::WithParamInterface<RefusedSend>
{
};

TEST_P(RefusedSends, ReturnFalseAndWriteNothing)
{
    const RefusedSend &c = GetParam();
    if (!c.portOpen)
        control->setDeviceOpen(false);
    for (const Method method : allMethods) {
        SCOPED_TRACE(int(method));
        QString command = c.command;
        EXPECT_FALSE(send(*control, method, command));
        if (method == Method::SendData) {
            EXPECT_EQ(command, c.variableAfterSendData);
        }
        EXPECT_EQ(control->comClient().ReceiveThreshold(), 1);
    }
    // Only what comes next reaches the reader.
    control->setDeviceOpen(true);
    QString last = QStringLiteral("END");
    ASSERT_TRUE(control->SendDataWlen(last));
    ASSERT_TRUE(reader->waitForReceived(1));
    EXPECT_EQ(reader->received(), QStringList{"END"});
}

INSTANTIATE_TEST_SUITE_P(
    Refused, RefusedSends,
    ::testing::Values(RefusedSend{"ClosedPort", false, "0003", "000103\r"},
                      RefusedSend{"EmptyCommand", true, "", ""},
                      RefusedSend{"CharacterWiderThanAByte", true, QStringLiteral("00\u20ac3"),
                                  QStringLiteral("0001\u20ac3\r") /* framed all the same */}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(LinkTest, WithoutAnAnswerTheSendsWaitTheirTimeOut)
{
    ASSERT_TRUE(reader->control("silent"));
    const auto stop = qScopeGuard([&] { clock.stop(); });
    clock.tick(0.01);
    struct Case
    {
        Method method;
        double timeOut;
    };
    for (const Case &c : {Case{Method::SendData, 3.0}, Case{Method::SendDataSync, 0.5}}) {
        SCOPED_TRACE(int(c.method));
        const double start = clock.seconds();
        QString command = QStringLiteral("0003");
        QVariant result = QStringLiteral("unchanged");
        EXPECT_TRUE(send(*control, c.method, command, &result));
        const double waited = clock.seconds() - start;
        EXPECT_GE(waited, c.timeOut);
        EXPECT_LE(waited, c.timeOut + 0.05);
        EXPECT_EQ(control->CardData(), QString());
        EXPECT_EQ(control->CommandOutput(), QString());
        if (isSynchronous(c.method)) {
            EXPECT_EQ(result.toString(), QString());
        }
    }
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(LinkTest, WithoutATerminatorASynchronousSendTakesAllThatCameInItsTime)
{
    control->setTermChar(QString());
    ASSERT_TRUE(reader->control("reply first\\rsecond\\r"));
    // Time passes only once the reader has the command, and slowly enough (half a second in
    // a quarter) that its answer is there to be taken.
    const auto stop = qScopeGuard([&] { clock.stop(); });
    clock.tick(
        0.01, [&] { return !reader->received().isEmpty(); }, 5);
    QVariant result;
    const double start = clock.seconds();
    EXPECT_TRUE(control->SendDataSync(QStringLiteral("0003"), result));
    EXPECT_GE(clock.seconds() - start, 0.5);
    EXPECT_EQ(result.toString(), QStringLiteral("first\rsecond\r"));
    EXPECT_EQ(control->CommandOutput(), QStringLiteral("first\rsecond\r"));
}

TEST_F(LinkTest, WaitLastsItsTimeAndKeepsEventsFlowing)
{
    const auto stop = qScopeGuard([&] { clock.stop(); });
    // A swipe arrives during the wait; the host's handler sends a command and gets the answer,
    // all inside the wait, which then runs to its end.
    bool answered = false;
    site.onEvent = [&](qint32 id, const QVariantList &arguments) {
        if (id == OnDataReceivedId && arguments.value(0).toString() != "OK\r") {
            QString command = QStringLiteral("0003");
            answered = control->SendData(command) && control->CardData() == "OK\r";
        }
    };
    QTimer::singleShot(0, [&] { reader->control("swipe"); });
    clock.tick(0.01, [&] { return answered; });
    for (const qint16 seconds : {qint16(2), qint16(0), qint16(-1)}) {
        SCOPED_TRACE(seconds);
        const double start = clock.seconds();
        qint16 waitTime = seconds;
        EXPECT_TRUE(control->Wait(waitTime));
        const double waited = clock.seconds() - start;
        EXPECT_GE(waited, qMax(0, int(seconds)));
        EXPECT_LE(waited, qMax(0, int(seconds)) + 0.05);
        EXPECT_EQ(waitTime, seconds);
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(messages().size(), 2);
}

// What a host starts from a queued call (as it serves a request from its event loop) while a
// swipe that already arrived waits to be announced.
enum class Started { HostLoop, Wait, SendData, SendDataSync };

TEST_F(LinkTest, ASwipeWaitingWhenAQueuedCallStartsAWaitIsAnnouncedDuringIt)
{
    // A second every half second, and for the synchronous send only once the reader has its
    // command: time for the reader to answer.
    Started started = Started::HostLoop;
    const auto stop = qScopeGuard([&] { clock.stop(); });
    clock.tick(
        0.01, [&] { return started != Started::SendDataSync || !reader->received().isEmpty(); }, 5);
    const QString swipe = sample("visa");
    // SendData last: the reader's answer to it comes after the call and would open the next row.
    for (const Started row :
         {Started::HostLoop, Started::Wait, Started::SendDataSync, Started::SendData}) {
        started = row;
        SCOPED_TRACE(int(started));
        site.events.clear();
        // The swipe arrives while data events are held, so it is still waiting when the queued
        // call starts; the event becomes due only after that call was queued.
        control->comClient().setReceiveThreshold(0);
        ASSERT_TRUE(reader->control("swipe visa"));
        ASSERT_TRUE(waitUntil([&] { return control->comClient().InputCount() == swipe.size(); }));

        QStringList announcedDuring;
        bool hostCallRan = false, hostCallRanDuring = false;
        QVariant result;
        bool done = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                switch (started) {
                case Started::HostLoop: // a modal dialog, say
                    waitUntil([&] { return !messages().isEmpty(); }, 5000);
                    break;
                case Started::Wait: {
                    qint16 seconds = 1;
                    control->Wait(seconds);
                    break;
                }
                case Started::SendData: {
                    QString command = QStringLiteral("0003");
                    control->SendData(command);
                    break;
                }
                case Started::SendDataSync:
                    control->SendDataSync(QStringLiteral("0003"), result);
                    break;
                }
                announcedDuring = messages();
                hostCallRanDuring = hostCallRan;
                done = true;
            },
            Qt::QueuedConnection);
        // A queued call of the host's own, queued before the wait began, runs during it too.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { hostCallRan = true; }, Qt::QueuedConnection);
        control->comClient().setReceiveThreshold(1);
        ASSERT_TRUE(waitUntil([&] { return done; }));

        ASSERT_FALSE(announcedDuring.isEmpty());
        EXPECT_EQ(announcedDuring.at(0), swipe);
        if (started != Started::HostLoop) {
            EXPECT_TRUE(hostCallRanDuring);
        }
        if (started == Started::SendDataSync) {
            // Announced as a swipe, not taken as the command's response.
            EXPECT_EQ(announcedDuring, QStringList{swipe});
            EXPECT_EQ(result.toString(), QStringLiteral("OK\r"));
            EXPECT_EQ(control->CardData(), swipe);
            EXPECT_EQ(control->CommandOutput(), QStringLiteral("OK\r"));
        }
    }
}

TEST_F(LinkTest, ASynchronousSendStopsCollectingAFloodAtTheBound)
{
    // The reader answers with more than the bound and no terminator; the clock moves slowly
    // enough that the whole answer comes well within the send's time-out.
    ASSERT_TRUE(reader->control(QStringLiteral("reply ") + QString(70000, u'x')));
    const auto stop = qScopeGuard([&] { clock.stop(); });
    clock.tick(
        0.01, [&] { return !reader->received().isEmpty(); }, 20);
    control->setRXTimeOut(2000);
    QVariant result;
    EXPECT_FALSE(control->SendDataSync(QStringLiteral("0003"), result));
    EXPECT_EQ(result.toString(), QString(65536, u'x'));
    EXPECT_EQ(control->CommandOutput(), QString(65536, u'x'));
    EXPECT_EQ(control->comClient().ReceiveThreshold(), 1);
    waitUntil([&] { return false; }, 100);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors().at(0).first, ReceiveOverrun);
    EXPECT_TRUE(errors().at(0).second.contains("COM3")) << errors().at(0).second.toStdString();

    // The next send is served as usual.
    ASSERT_TRUE(reader->control("reply OK\\r"));
    EXPECT_TRUE(control->SendDataSync(QStringLiteral("0003"), result));
    EXPECT_EQ(result.toString(), QStringLiteral("OK\r"));
}

// Everything a host can be waiting in when its application quits: the wait ends at once and
// the application's event loop returns.
TEST_F(LinkTest, WaitsEndAtOnceWhenTheApplicationQuits)
{
    ASSERT_TRUE(reader->control("silent"));
    control->setRXTimeOut(60000);
    struct Quit
    {
        const char *name;
        std::function<void()> quit;
        int exitCode;
    };
    const Quit quits[] = {
        {"quit", [] { QCoreApplication::quit(); }, 0},
        {"exit", [] { QCoreApplication::exit(3); }, 3},
    };
    enum class Waiting { Wait, SendData, SendDataSync };
    for (const Quit &q : quits) {
        for (const Waiting waiting : {Waiting::Wait, Waiting::SendData, Waiting::SendDataSync}) {
            SCOPED_TRACE(std::string(q.name) + " " + std::to_string(int(waiting)));
            // The clock stands still: only the quit can end the wait.
            const ClockGuard guard(clock);
            std::optional<bool> returned;
            const int exitCode = execApplicationWith([&] {
                QTimer::singleShot(50, q.quit);
                QString command = QStringLiteral("0003");
                qint16 seconds = 30;
                QVariant result;
                switch (waiting) {
                case Waiting::Wait: returned = control->Wait(seconds); break;
                case Waiting::SendData: returned = control->SendData(command); break;
                case Waiting::SendDataSync:
                    returned = control->SendDataSync(command, result);
                    break;
                }
            });
            EXPECT_EQ(exitCode, q.exitCode);
            EXPECT_FALSE(guard.fired());
            ASSERT_TRUE(returned.has_value());
            // Wait is always true; a send cut short is not a send that was answered.
            EXPECT_EQ(*returned, waiting == Waiting::Wait);
            EXPECT_EQ(control->comClient().ReceiveThreshold(), 1);
            EXPECT_TRUE(control->DeviceOpen());
        }
    }
}

} // namespace
