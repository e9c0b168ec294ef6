#include "link_fixture.h"

#include "control/modBluetooth_p.h"

#include <velorin/card_swipe.h>
#include <velorin/runtime_error.h>

#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <stdexcept>

using namespace velorin;
using namespace velorin::testing;

namespace {

// How the reader's message reaches the port.
struct Delivery
{
    const char *name;
    QStringList controlLines; // before the swipe
    QString swipe;
};

class SwipeDelivery : public LinkTest, public ::testing::WithParamInterface<Delivery>
{
};

TEST_P(SwipeDelivery, AnnouncesTheWholeMessageOnce)
{
    const Delivery &d = GetParam();
    for (const QString &line : d.controlLines)
        ASSERT_TRUE(reader->control(line));
    ASSERT_TRUE(reader->control(QStringLiteral("swipe ") + d.swipe));
    ASSERT_TRUE(waitForMessages(1));
    waitUntil([] { return false; }, 100); // anything more would arrive now

    const QString expected = sample(d.swipe);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(messages(), QStringList{expected});
    EXPECT_EQ(control->CardData(), expected);
    EXPECT_EQ(control->CommandOutput(), expected);
    EXPECT_TRUE(errors().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pieces, SwipeDelivery,
                         ::testing::Values(Delivery{"OneWrite", {}, "visa"},
                                           Delivery{"TwoPieces", {"split 2 50"}, "visa"},
                                           Delivery{"ManyPieces", {"split 9 5"}, "mastercard"},
                                           Delivery{"Amex", {}, "amex"},
                                           Delivery{"SixCharField", {"split 3 20"}, "sixchar"}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(LinkTest, SeveralMessagesInOneReadAreAnnouncedInOrder)
{
    ASSERT_TRUE(reader->control("double"));
    ASSERT_TRUE(reader->control("send one\\r"));
    ASSERT_TRUE(reader->control("send two\\rand a start"));
    ASSERT_TRUE(waitForMessages(2));
    ASSERT_TRUE(reader->control("send  of three\\r"));
    ASSERT_TRUE(waitForMessages(3));
    EXPECT_EQ(messages(), (QStringList{"one\r", "two\r", "and a start of three\r"}));
    EXPECT_EQ(control->CardData(), QStringLiteral("and a start of three\r"));
}

TEST_F(LinkTest, AnEventThatIsNotReceiveReadsNothing)
{
    // Data events off, so only the event raised below reaches the control.
    control->comClient().setReceiveThreshold(0);
    ASSERT_TRUE(reader->control("send abc\\r"));
    ASSERT_TRUE(waitUntil([&] { return control->comClient().InputCount() == 4; }));
    ASSERT_NE(control->comClient().EventCode(), ComClient::BytesArrived);
    Q_EMIT control->comClient().SerialActivity();
    EXPECT_EQ(control->comClient().InputCount(), 4);
    EXPECT_TRUE(messages().isEmpty());

    control->comClient().setReceiveThreshold(1); // the waiting characters are announced now
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(messages(), QStringList{"abc\r"});
}

// Counts the component's data events that the control has handled.
class EventCounter
{
public:
    explicit EventCounter(ComClient &port)
    {
        QObject::connect(&port, &ComClient::SerialActivity, &m_context, [this] { ++count; });
    }
    int count = 0;

private:
    QObject m_context;
};

TEST_F(LinkTest, TerminatorsThatCompleteNothingKeepEveryCharacter)
{
    struct Case
    {
        QString terminator;
        QString sent;
    };
    for (const Case &c : {Case{"", "send a\\rb\\r"}, Case{"\r\n", "send a\\r\\nb\\r\\n"}}) {
        SCOPED_TRACE(c.sent.toStdString());
        site.events.clear();
        const QString before = control->CardData();
        control->setTermChar(c.terminator);
        EventCounter handled(control->comClient());
        ASSERT_TRUE(reader->control(c.sent));
        ASSERT_TRUE(
            waitUntil([&] { return handled.count > 0 && control->comClient().InputCount() == 0; }));
        EXPECT_TRUE(messages().isEmpty());
        EXPECT_EQ(control->CardData(), before);

        // What was collected is still there: a usable terminator now completes it.
        control->setTermChar(QStringLiteral("\r"));
        ASSERT_TRUE(reader->control("send c\\r"));
        ASSERT_TRUE(waitForMessages(2));
        EXPECT_EQ(messages().join(QString()),
                  c.terminator.isEmpty() ? "a\rb\rc\r" : "a\r\nb\r\nc\r");
    }
}

TEST_F(LinkTest, WhileScanningMessagesAreStoredButNotAnnounced)
{
    g_blnScanning() = true;
    ASSERT_TRUE(reader->control("swipe visa"));
    const bool stored = waitUntil([&] { return control->CardData() == sample("visa"); });
    g_blnScanning() = false;
    EXPECT_TRUE(stored);
    EXPECT_EQ(control->CommandOutput(), sample("visa"));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(LinkTest, ASendFromTheHandlerGetsItsResponse)
{
    struct Case
    {
        const char *name;
        bool synchronous;
    };
    for (const Case &c : {Case{"SendData", false}, Case{"SendDataSync", true}}) {
        SCOPED_TRACE(c.name);
        site.events.clear();
        bool sent = false;
        QVariant result;
        site.onEvent = [&](qint32 id, const QVariantList &) {
            if (id != OnDataReceivedId || std::exchange(sent, true))
                return;
            QString command = QStringLiteral("0003");
            if (c.synchronous)
                control->SendDataSync(command, result);
            else
                control->SendData(command);
        };
        ASSERT_TRUE(reader->control("swipe"));
        ASSERT_TRUE(waitUntil([&] { return sent; }));
        site.onEvent = nullptr;
        if (c.synchronous) {
            EXPECT_EQ(result.toString(), QStringLiteral("OK\r"));
            EXPECT_EQ(messages(), QStringList{sample("visa")});
        } else {
            ASSERT_TRUE(waitForMessages(2));
            EXPECT_EQ(messages(), (QStringList{sample("visa"), "OK\r"}));
        }
        EXPECT_EQ(control->CommandOutput(), QStringLiteral("OK\r"));
    }
    // The simulator's report of a command may come after its answer.
    ASSERT_TRUE(reader->waitForReceived(2));
    EXPECT_EQ(reader->received(), (QStringList{"000103", "000103"}));
}

TEST_F(LinkTest, WaitingCharactersPastTheLimitAreDroppedAndReportedOnce)
{
    for (const QString &terminator : {QStringLiteral("\r"), QString()}) {
        SCOPED_TRACE(terminator.isEmpty() ? "empty terminator" : "carriage return");
        control->setTermChar(terminator);
        site.events.clear();
        const QString chunk = QStringLiteral("send ") + QString(40000, u'x');
        ASSERT_TRUE(reader->control(chunk));
        ASSERT_TRUE(reader->control(chunk));
        ASSERT_TRUE(waitUntil([&] { return !errors().isEmpty(); }));
        ASSERT_TRUE(reader->control(chunk));
        ASSERT_TRUE(reader->control("send y\\r"));
        if (!terminator.isEmpty()) {
            ASSERT_TRUE(waitForMessages(1));
            // The newest characters survive, the oldest went (how many depends on how the
            // reads fell, since a read is framed before the rest is bounded).
            const QString message = messages().at(0);
            EXPECT_TRUE(message.endsWith("xy\r"));
            EXPECT_GE(message.size(), 65536 + 2);
            EXPECT_LT(message.size(), 120000 + 2);
            EXPECT_EQ(message.count(u'x'), message.size() - 2);
        }
        waitUntil([&] { return false; }, 100);
        ASSERT_EQ(errors().size(), 1);
        EXPECT_EQ(errors().at(0).first, ReceiveOverrun);
        EXPECT_TRUE(errors().at(0).second.contains("COM3")) << errors().at(0).second.toStdString();
    }
}

TEST_F(LinkTest, TheLimitIsReportedAgainAfterTheBufferDrained)
{
    const QString chunk = QStringLiteral("send ") + QString(70000, u'x');
    ASSERT_TRUE(reader->control(chunk));
    // The terminator only once the flood was bounded: read together with its end, it would
    // complete a message that never had to be bounded.
    ASSERT_TRUE(waitUntil([&] { return errors().size() == 1; }));
    ASSERT_TRUE(reader->control("send \\r"));
    ASSERT_TRUE(waitForMessages(1));
    ASSERT_TRUE(reader->control(chunk));
    ASSERT_TRUE(waitUntil([&] { return errors().size() == 2; }));
}

TEST_F(LinkTest, AHandlerThatFailsIsReportedAndTheNextMessageStillComes)
{
    site.onEvent = [](qint32 id, const QVariantList &arguments) {
        if (id == OnDataReceivedId && arguments.value(0).toString() == "one\r")
            throw RuntimeError(qint32(0x800A0005), QStringLiteral("the host's handler failed"));
        if (id == OnErrorId)
            throw std::runtime_error("so did its error handler");
    };
    ASSERT_TRUE(reader->control("double"));
    ASSERT_TRUE(reader->control("send one\\r"));
    ASSERT_TRUE(reader->control("send two\\r"));
    ASSERT_TRUE(waitForMessages(2));
    EXPECT_EQ(messages(), (QStringList{"one\r", "two\r"}));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors().at(0), qMakePair(qint16(5), QStringLiteral("the host's handler failed")));
    EXPECT_EQ(control->CardData(), QStringLiteral("two\r"));
}

// Inside OnDataReceived the control hands its host the message as a card-swipe value, the same
// as what its members show at that moment; outside a handler there is none.
TEST_F(LinkTest, TheHandlerGetsTheMessageAsAValue)
{
    QList<CardSwipe> handed;
    QStringList shown;
    site.onEvent = [&](qint32 id, const QVariantList &arguments) {
        if (id != OnDataReceivedId)
            return;
        handed.append(control->lastSwipe());
        EXPECT_EQ(handed.back(), swipeFrom(arguments.value(0).toString()));
        qint16 two = 2;
        shown.append(control->FindElementMasked(2, ";", 0, "=") + ' ' + control->GetTrackMasked(two)
                     + ' ' + control->GetLNameMasked());
    };
    ASSERT_TRUE(reader->control("swipe visa"));
    ASSERT_TRUE(reader->control("send OK\\r"));
    ASSERT_TRUE(waitForMessages(2));
    ASSERT_EQ(handed.size(), 2);
    EXPECT_TRUE(handed[0].isSwipe());
    EXPECT_EQ(handed[0].maskedNumber() + ' ' + handed[0].track2Masked() + ' '
                  + handed[0].lastNameMasked(),
              shown[0]);
    EXPECT_FALSE(handed[1].isSwipe());
    EXPECT_EQ(handed[1].message(), "OK\r");
    EXPECT_EQ(control->lastSwipe(), CardSwipe());
    site.onEvent = nullptr;
}

// A host may destroy the control from its own handler, whichever member or event loop raised
// the event; nothing of the control may be touched after the handler returns (AddressSanitizer
// reports any touch of the freed control).
TEST_F(LinkTest, AHandlerMayDestroyTheControl)
{
    struct Case
    {
        const char *name;
        qint32 event;                             // the event whose handler destroys the control
        std::function<void()> prepare;            // what makes it come
        std::function<bool(ctlVelorin &)> member; // the member on the stack meanwhile, if any
        bool memberResult = false;                // what it returns then
    };
    const Case cases[] = {
        {"MessageFromTheEventLoop", OnDataReceivedId,
         [this] { ASSERT_TRUE(reader->control("send one\\rtwo\\r")); }, nullptr},
        {"LostLinkFromTheEventLoop", OnErrorId, [this] { ASSERT_TRUE(reader->control("hangup")); },
         nullptr},
        {"MessageBeforeASynchronousSend", OnDataReceivedId,
         [this] {
             control->comClient().setReceiveThreshold(0);
             ASSERT_TRUE(reader->control("send early\\r"));
             ASSERT_TRUE(waitUntil([&] { return control->comClient().InputCount() > 0; }));
         },
         [](ctlVelorin &c) {
             QVariant result;
             return c.SendDataSync(QStringLiteral("0003"), result);
         }},
        {"AnswerInsideASend", OnDataReceivedId, nullptr,
         [](ctlVelorin &c) {
             QString command = QStringLiteral("0003");
             return c.SendData(command);
         }},
        {"MessageInsideAWait", OnDataReceivedId,
         [this] { QTimer::singleShot(0, [this] { reader->post("send late\\r"); }); },
         [](ctlVelorin &c) {
             qint16 seconds = 5;
             return c.Wait(seconds);
         },
         true},
        {"LostLinkInsideASynchronousSend", OnErrorId,
         [this] {
             ASSERT_TRUE(reader->control("silent"));
             QTimer::singleShot(0, [this] { reader->post("hangup"); });
         },
         [](ctlVelorin &c) {
             QVariant result;
             return c.SendDataSync(QStringLiteral("0003"), result);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        control.reset();
        reader.reset();
        SetUp();
        int raised = 0;
        site.onEvent = [&](qint32 id, const QVariantList &) {
            if (id == c.event && ++raised == 1)
                control.reset();
        };
        if (c.prepare)
            c.prepare();
        const ClockGuard guard(clock, 5000); // only the event may end a member's wait
        if (c.member) {
            EXPECT_EQ(c.member(*control), c.memberResult);
        }
        ASSERT_TRUE(waitUntil([&] { return control == nullptr; }));
        EXPECT_FALSE(guard.fired());
        waitUntil([] { return false; }, 50); // whatever else was on its way
        EXPECT_EQ(raised, 1);
        site.onEvent = nullptr;
    }
}

// A handler that runs a loop (a wait, a send, a modal dialog) lets the next message in one
// level deeper; past the depth limit messages wait, in order, for the handlers above to return.
TEST_F(LinkTest, HandlersThatRunALoopNestNoDeeperThanTheLimit)
{
    constexpr int kMessages = 60;
    int depth = 0;
    int deepest = 0;
    QStringList seen;
    site.onEvent = [&](qint32 id, const QVariantList &arguments) {
        if (id != OnDataReceivedId)
            return;
        ++depth;
        deepest = qMax(deepest, depth);
        seen.append(arguments.value(0).toString());
        if (seen.size() < kMessages)
            reader->post(QStringLiteral("send m%1\\r").arg(seen.size() + 1));
        // A short modal loop: the next message arrives while it runs.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        --depth;
    };
    reader->post(QStringLiteral("send m1\\r"));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == kMessages && depth == 0; }, 30000));
    QStringList expected;
    for (int i = 1; i <= kMessages; ++i)
        expected.append(QStringLiteral("m%1\r").arg(i));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(deepest, 16);
    site.onEvent = nullptr;
}

TEST(EventErrors, NumbersOutsideSixteenBitsFollowOneMapping)
{
    struct Case
    {
        qint32 number;
        qint16 reported;
        const char *textStartsWith;
    };
    const Case cases[] = {
        {5, 5, "text"},
        {-32768, -32768, "text"},
        {qint32(0x800A0005), 5, "text"},
        {qint32(0x800A8005), AutomationError, "Error 0x800a8005: text"},
        {70000, AutomationError, "Error 0x00011170: text"},
        {qint32(0x80004005), AutomationError, "Error 0x80004005: text"},
    };
    for (const Case &c : cases) {
        const EventError e = eventErrorFor(c.number, QStringLiteral("text"));
        EXPECT_EQ(e.number, c.reported) << c.number;
        EXPECT_TRUE(e.text.startsWith(QLatin1String(c.textStartsWith))) << e.text.toStdString();
    }
}

TEST_F(LinkTest, ASwipeMadeWhileThePortWasClosedIsNoMessage)
{
    // The reader's message waits in the device while nobody has it open, as a card swiped
    // before the host started does.
    control->setDeviceOpen(false);
    ASSERT_TRUE(reader->control("swipe visa"));
    control->setDeviceOpen(true);
    ASSERT_TRUE(control->DeviceOpen());
    waitUntil([] { return false; }, 100); // it would be announced now
    EXPECT_TRUE(messages().isEmpty());

    ASSERT_TRUE(reader->control("swipe amex"));
    ASSERT_TRUE(waitForMessages(1));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(messages(), QStringList{sample("amex")});
}

TEST_F(LinkTest, ALostLinkIsReportedAndTheReaderCanBeOpenedAgain)
{
    // The start of a message, then the device goes away.
    ASSERT_TRUE(reader->control("send %B4111"));
    ASSERT_TRUE(reader->control("hangup"));
    ASSERT_TRUE(waitUntil([&] { return !errors().isEmpty(); }));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors().at(0).first, LinkLost);
    EXPECT_TRUE(errors().at(0).second.contains("COM3")) << errors().at(0).second.toStdString();
    EXPECT_FALSE(control->DeviceOpen());
    EXPECT_TRUE(site.changes.endsWith("DeviceOpen"));
    QString command = QStringLiteral("0003");
    EXPECT_FALSE(control->SendData(command));

    ASSERT_TRUE(reader->control("back"));
    control->setDeviceOpen(true);
    ASSERT_TRUE(control->DeviceOpen());
    // The half message from before is gone: the first swipe on the new link stands alone.
    ASSERT_TRUE(reader->control("swipe amex"));
    ASSERT_TRUE(waitForMessages(1));
    EXPECT_EQ(messages(), QStringList{sample("amex")});
    EXPECT_EQ(errors().size(), 1);
}

TEST_F(LinkTest, ALostLinkEndsAWaitingSendAtOnce)
{
    ASSERT_TRUE(reader->control("silent"));
    for (const bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "SendDataSync" : "SendData");
        site.events.clear();
        // The clock stands still: only the lost link can end the wait.
        QTimer::singleShot(0, [&] { reader->control("hangup"); });
        const ClockGuard guard(clock);
        control->setRXTimeOut(60000);
        QString command = QStringLiteral("0003");
        QVariant result;
        const bool sent =
            synchronous ? control->SendDataSync(command, result) : control->SendData(command);
        EXPECT_FALSE(sent);
        ASSERT_TRUE(waitUntil([&] { return !errors().isEmpty(); }));
        waitUntil([] { return false; }, 50);
        ASSERT_EQ(errors().size(), 1);
        EXPECT_EQ(errors().at(0).first, LinkLost);
        EXPECT_FALSE(control->DeviceOpen());
        EXPECT_EQ(control->comClient().ReceiveThreshold(), 1);

        ASSERT_TRUE(reader->control("back"));
        control->setDeviceOpen(true);
        ASSERT_TRUE(control->DeviceOpen());
    }
}

} // namespace
