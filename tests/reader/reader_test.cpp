// velorin::Reader against the virtual reader on a pty (COM5 in a private ports folder): its
// properties and their signals, swipes as cardSwiped, send and request, errors with the
// library's numbers, a lost link, the port scan, and handlers that call back into the reader.
#include <support/event_wait.h>
#include <support/manual_clock.h>
#include <support/pty.h>
#include <support/scoped_user_folders.h>
#include <support/virtual_reader.h>

#include <velorin/ctlVelorin.h>
#include <velorin/reader.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QMetaProperty>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <functional>

using namespace velorin;
using namespace velorin::testing;

namespace {

constexpr int kPort = 5;

// The message a shipped sample of the virtual reader sends, without its carriage return.
QString sample(const QString &name)
{
    QFile file(QStringLiteral(VELORIN_SOURCE_DIR "/tools/sim/samples/") + name
               + QStringLiteral(".txt"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return QString::fromLatin1(file.readAll()).trimmed();
}

// Every text a CardSwipe offers, read as QML reads it: through its properties.
QStringList textsOf(const CardSwipe &card)
{
    QStringList texts;
    const QMetaObject &meta = CardSwipe::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        texts.append(meta.property(i).readOnGadget(&card).toString());
    return texts;
}

class ReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.isPlaced());
        const auto record = [this](const QString &what) {
            return [this, what](auto value) {
                heard.append(what + QLatin1Char(' ') + QVariant::fromValue(value).toString());
            };
        };
        QObject::connect(&reader, &Reader::portChanged, record("port"));
        QObject::connect(&reader, &Reader::lineSettingsChanged, record("lineSettings"));
        QObject::connect(&reader, &Reader::openChanged, record("open"));
        QObject::connect(&reader, &Reader::terminatorChanged, record("terminator"));
        QObject::connect(&reader, &Reader::responseTimeoutChanged, record("responseTimeout"));
        QObject::connect(&reader, &Reader::lastMessageChanged, record("lastMessage"));
        QObject::connect(&reader, &Reader::cardChanged, [this] { heard.append("card"); });
        QObject::connect(&reader, &Reader::messageReceived, record("messageReceived"));
        QObject::connect(&reader, &Reader::cardSwiped, [this](const CardSwipe &card) {
            heard.append("cardSwiped");
            swipes.append(card);
        });
        QObject::connect(&reader, &Reader::errorOccurred, [this](int number, const QString &text) {
            heard.append(QStringLiteral("errorOccurred %1").arg(number));
            errors.append({number, text});
        });
        QObject::connect(&reader, &Reader::linkLost, record("linkLost"));
    }

    void open()
    {
        reader.setPort(kPort);
        reader.setOpen(true);
        ASSERT_TRUE(reader.isOpen())
            << (errors.isEmpty() ? "" : errors.front().second.toStdString());
        heard.clear();
    }

    // Has the virtual reader send a line and waits until the reader has announced it.
    void receive(const QString &controlLine)
    {
        const auto messages = [this] {
            return std::count_if(heard.cbegin(), heard.cend(), [](const QString &s) {
                return s.startsWith(QLatin1String("messageReceived "));
            });
        };
        const auto before = messages();
        ASSERT_TRUE(sim.control(controlLine));
        ASSERT_TRUE(waitUntil([&] { return messages() > before; })) << controlLine.toStdString();
    }

    NoDetectedPorts detection; // this machine's devices stay out
    DefaultPortsFolder ports;
    VirtualReader sim{ports.path(), kPort};
    Reader reader;
    QStringList heard;
    QList<CardSwipe> swipes;
    QList<QPair<int, QString>> errors;
};

TEST_F(ReaderTest, PropertiesStartAtTheControlDefaultsAndSignalEachRealChangeOnce)
{
    EXPECT_EQ(reader.port(), 1);
    EXPECT_EQ(reader.lineSettings(), "9600,N,8,1");
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.terminator(), "\r");
    EXPECT_EQ(reader.responseTimeout(), 500);
    EXPECT_EQ(reader.lastMessage(), "");
    EXPECT_FALSE(reader.card().isValid());

    for (int pass = 0; pass < 2; ++pass) { // the second pass changes nothing and says nothing
        reader.setPort(kPort);
        reader.setLineSettings("19200,N,8,2");
        reader.setTerminator("\n");
        reader.setResponseTimeout(800);
        reader.setOpen(true);
    }
    EXPECT_EQ(heard,
              QStringList({"port 5", "lineSettings 19200,N,8,2", "terminator \n",
                           "responseTimeout 800", "open true"}));
    // The properties are the control's.
    ctlVelorin &control = reader.control();
    EXPECT_EQ(control.DevicePort(), 5);
    EXPECT_EQ(control.DeviceSettings(), "19200,N,8,2");
    EXPECT_EQ(control.TermChar(), "\n");
    EXPECT_EQ(control.RXTimeOut(), 800);
    EXPECT_TRUE(control.DeviceOpen());

    // A change made on the control itself reaches the reader's heard through its notice.
    heard.clear();
    control.setRXTimeOut(300);
    reader.setOpen(false);
    EXPECT_EQ(heard, QStringList({"responseTimeout 300", "open false"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ReaderTest, AFailedSetterReportsTheLibraryErrorAndChangesNothing)
{
    const auto values = [this] {
        QVariantList v;
        for (const char *name : {"port", "lineSettings", "open", "terminator", "responseTimeout"})
            v.append(reader.property(name));
        return v;
    };
    struct Case
    {
        const char *what;
        int port;  // the reader starts on this port,
        bool open; // open or closed
        std::function<void()> set;
        int number;
        const char *text; // what the error's text says, in part
    };
    const Case cases[] = {
        {"a port beyond 16 bits", kPort, true, [&] { reader.setPort(70000); }, Overflow,
         "Overflow"},
        {"port 0", 9, false, [&] { reader.setPort(0); }, InvalidPortNumber,
         "\"COM0\" is not a port name"},
        // The reader closes its port to move it: a number the control refuses reopens it.
        {"port 0 while open", kPort, true, [&] { reader.setPort(0); }, InvalidPortNumber,
         "\"COM0\""},
        // The control keeps line settings that its port refuses: the reader does not.
        {"line settings with an unknown parity", 9, false,
         [&] { reader.setLineSettings("9600,Q,8,1"); }, InvalidPropertyValue, "9600,Q,8,1"},
        {"line settings with an unknown parity while open", kPort, true,
         [&] { reader.setLineSettings("9600,Q,8,1"); }, InvalidPropertyValue, "9600,Q,8,1"},
        {"opening an unmapped port", 9, false, [&] { reader.setOpen(true); }, InvalidPortNumber,
         "COM9"},
        {"an empty terminator", 9, false, [&] { reader.setTerminator(""); }, InvalidPropertyValue,
         "not 0 characters"},
        {"a terminator of two characters", kPort, true, [&] { reader.setTerminator("\r\n"); },
         InvalidPropertyValue, "not 2 characters"},
        {"a terminator beyond one byte", kPort, true,
         [&] { reader.setTerminator(QStringLiteral("\u20ac")); }, InvalidPropertyValue,
         "not U+20AC"},
        {"a negative time-out", 9, false, [&] { reader.setResponseTimeout(-1); },
         InvalidPropertyValue, "Invalid property value"},
    };
    for (const Case &c : cases) {
        reader.setOpen(false);
        reader.setPort(c.port);
        if (c.open)
            open();
        ASSERT_EQ(reader.isOpen(), c.open) << c.what;
        const QVariantList before = values();
        heard.clear();
        errors.clear();
        c.set();
        ASSERT_EQ(errors.size(), 1) << c.what;
        // The call's outcome stays readable after it, as QML binds to it.
        EXPECT_EQ(int(reader.error()), c.number) << c.what;
        EXPECT_EQ(reader.errorString(), errors.front().second) << c.what;
        EXPECT_EQ(errors.front().first, c.number) << c.what;
        EXPECT_TRUE(errors.front().second.contains(c.text))
            << c.what << ": " << errors.front().second.toStdString();
        EXPECT_EQ(values(), before) << c.what;
        EXPECT_EQ(heard, QStringList({QStringLiteral("errorOccurred %1").arg(c.number)})) << c.what;
        // Still open is really open: the reader answers.
        if (c.open) {
            EXPECT_EQ(reader.requestAndWait("0003"), "OK\r") << c.what;
        }
    }
}

// Each call leaves its own outcome in error(): a success clears what an earlier call left, a
// failure holds its first error, and errorChanged() says each change once.
TEST_F(ReaderTest, EveryCallLeavesItsOutcomeInError)
{
    int changes = 0;
    QObject::connect(&reader, &Reader::errorChanged, [&] { ++changes; });
    struct Step
    {
        const char *what;
        std::function<bool()> call; // the call's own result: started, or done
        bool result;
        int number;  // error() after it
        int changes; // errorChanged() it caused
    };
    const Step steps[] = {
        {"opening an unmapped port",
         [&] {
             reader.setPort(9);
             return reader.setOpen(true);
         },
         false, InvalidPortNumber, 1},
        // Cleared as the call starts, set again as it fails.
        {"failing again the same way", [&] { return reader.setOpen(true); }, false,
         InvalidPortNumber, 2},
        {"a setter that succeeds",
         [&] {
             reader.setPort(kPort);
             return true;
         },
         true, 0, 1},
        {"opening", [&] { return reader.setOpen(true); }, true, 0, 0},
        {"opening what is open", [&] { return reader.setOpen(true); }, true, 0, 0},
        {"a scan while one runs", [&] { return reader.scan(100) && reader.scan(100); }, false,
         InvalidProcedureCall, 1},
        {"the scan's end", [&] { return waitUntil([&] { return !reader.isScanning(); }); }, true,
         InvalidProcedureCall, 0},
        {"a request that is answered", [&] { return reader.requestAndWait("0003") == "OK\r"; },
         true, 0, 1},
        {"a request without an answer",
         [&] {
             sim.control("silent");
             reader.setResponseTimeout(100);
             return !reader.requestAndWait("0003").isEmpty();
         },
         false, NoAnswer, 1},
        {"closing", [&] { return reader.setOpen(false); }, true, 0, 1},
    };
    for (const Step &step : steps) {
        changes = 0;
        EXPECT_EQ(step.call(), step.result) << step.what;
        EXPECT_EQ(int(reader.error()), step.number) << step.what;
        EXPECT_EQ(reader.errorString().isEmpty(), step.number == 0)
            << step.what << ": " << reader.errorString().toStdString();
        EXPECT_EQ(changes, step.changes) << step.what;
    }

    // An error of the receive path is the reader's error until the next call.
    sim.control("answer");
    ASSERT_TRUE(reader.setOpen(true));
    ASSERT_TRUE(sim.control("hangup"));
    ASSERT_TRUE(waitUntil([&] { return reader.error() == Reader::LinkLost; }));
    EXPECT_EQ(reader.errorString(), errors.back().second);
    ASSERT_TRUE(sim.control("back"));
    EXPECT_TRUE(reader.setOpen(true));
    EXPECT_EQ(reader.error(), Reader::NoError);
}

// A declarative host's view of the reader: the setup the QML type runs around its properties.
class DeclaredReader : public Reader
{
public:
    using Reader::beginSetup;
    using Reader::endSetup;
};

TEST_F(ReaderTest, ErrorsOfADeclarativeSetupWaitForItsEndInOrderAndNothingOpens)
{
    DeclaredReader declared;
    QList<int> numbers;
    QObject::connect(&declared, &Reader::errorOccurred,
                     [&](int number) { numbers.append(number); });

    declared.beginSetup();
    declared.setOpen(true);
    declared.setLineSettings("x");
    declared.setPort(0);
    declared.setTerminator("");
    EXPECT_TRUE(numbers.isEmpty());
    declared.endSetup();
    EXPECT_EQ(numbers, QList<int>({InvalidPropertyValue, InvalidPortNumber, InvalidPropertyValue}));
    // COM1, where the reader still points, is not opened.
    EXPECT_FALSE(declared.isOpen());
    EXPECT_EQ(declared.port(), 1);

    // A setup without a refusal opens, and a later one starts with nothing kept.
    numbers.clear();
    declared.beginSetup();
    declared.setOpen(true);
    declared.setPort(kPort);
    declared.endSetup();
    EXPECT_TRUE(declared.isOpen());
    EXPECT_TRUE(numbers.isEmpty());
}

TEST_F(ReaderTest, ASwipeArrivesAsAMessageThenAsACardWithItsFields)
{
    open();
    receive("swipe visa");
    const QString message = sample("visa") + "\r";
    EXPECT_EQ(heard,
              QStringList(
                  {"card", "lastMessage " + message, "messageReceived " + message, "cardSwiped"}));
    ASSERT_EQ(swipes.size(), 1);
    const CardSwipe &card = swipes.front();
    EXPECT_EQ(reader.lastMessage(), message);

    const QStringList fields = message.split('|');
    EXPECT_TRUE(card.isValid());
    EXPECT_EQ(card.maskedNumber(), "4111********1111");
    EXPECT_EQ(card.lastName(), "TEST");
    EXPECT_EQ(card.firstName(), "CARD");
    EXPECT_EQ(card.lastNameMasked(), "TEST");
    EXPECT_EQ(card.firstNameMasked(), "CARD");
    EXPECT_EQ(card.track1Masked(), "%B4111********1111^TEST/CARD^2812?");
    EXPECT_EQ(card.track2Masked(), ";4111********1111=2812?");
    EXPECT_EQ(card.track3Masked(), "+4111********1111=2812?");
    EXPECT_EQ(card.track1LengthMasked(), card.track1Masked().size());
    EXPECT_EQ(card.track2LengthMasked(), card.track2Masked().size());
    EXPECT_EQ(card.track3LengthMasked(), card.track3Masked().size());
    EXPECT_EQ(card.track1Encrypted(), fields[2]);
    EXPECT_EQ(card.track2Encrypted(), fields[3]);
    EXPECT_EQ(card.track3Encrypted(), fields[4]);
    EXPECT_EQ(card.track1Length(), fields[2].size() / 2);
    EXPECT_EQ(card.track2Length(), fields[3].size() / 2);
    EXPECT_EQ(card.track3Length(), fields[4].size() / 2);
    EXPECT_EQ(card.fluxsignStatus(), fields[5].toInt());
    EXPECT_EQ(card.fluxsignLength(), fields[6].size() / 2);
    EXPECT_EQ(card.deviceSerialNumber(), fields[7]);
    EXPECT_EQ(card.sessionId(), fields[8]);
    EXPECT_EQ(card.keySerialNumber(), fields[9]);
    EXPECT_EQ(textsOf(reader.card()), textsOf(card));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ReaderTest, OnlyWhatTheMessageHoldsBecomesTheCard)
{
    open();
    receive("swipe visa");
    swipes.clear();
    // The visa sample with some of its fields replaced (0: the masked data, 9: the key serial
    // number).
    const auto visaWith = [](const QList<QPair<int, QString>> &replaced) {
        QStringList fields = sample("visa").split('|');
        for (const auto &[index, text] : replaced)
            fields[index] = text;
        return fields.join('|');
    };

    struct Case
    {
        const char *what;
        QString message;
        bool swipe;
    };
    const Case cases[] = {
        {"a command response", "OK", false},
        {"a response with a few fields", "0003|OK", false},
        // The parse stops at a Fluxsign status beyond 32 bits: the fields after it are still
        // the last card's.
        {"a message the control parses only in part",
         visaWith({{0, "%B1?"}, {5, "99999999999"}, {9, "FFFF0000000000000001"}}), false},
        // The control keeps the last card's masked track 3 when a message has none.
        {"a card without track 3", sample("mastercard"), true},
        // A reader that sends its tracks in the clear: the name is read, the tracks kept as sent.
        // A reader that masks nothing: format code "b", the number in the name field too (in
        // groups of four), and an EMV track 2 ("D" separator, hexadecimal) as track 2.
        {"a number in every field",
         "%b4111111111111111^4111 1111 1111 1111/JOHN^2812?;4111111111111111=2812?"
         "|1|C8D99D19BD|4111111111111111D28121011234500000F||0||SN|ID|KSN|0|0|0000",
         true},
        {"clear tracks",
         "%B4111********1111^DOE/JOHN^2812?|1|%B4111111111111111^DOE/JOHN^2812?|"
         ";4111111111111111=2812?||0||SN|ID|KSN|0|0|0000",
         true},
    };
    for (const Case &c : cases) {
        swipes.clear();
        receive("send " + c.message + "\\r");
        EXPECT_EQ(swipes.size(), c.swipe ? 1 : 0) << c.what;
        if (!c.swipe)
            continue;
        // What the clear-text field gives is masked; the fields after it are the reader's.
        const CardSwipe &card = swipes.front();
        const qsizetype clearEnd = c.message.indexOf(u'|');
        for (QString text : {card.message().left(clearEnd), card.maskedNumber(),
                             card.track1Masked(), card.track2Masked(), card.firstName(),
                             card.lastName(), card.firstNameMasked(), card.lastNameMasked()})
            EXPECT_FALSE(text.remove(' ').remove('-').contains("4111111111111111"))
                << c.what << ": " << text.toStdString();
        EXPECT_EQ(card.message().mid(clearEnd), c.message.mid(clearEnd) + u'\r') << c.what;
        const QStringList fields = c.message.split(u'|');
        EXPECT_EQ(card.track1Encrypted(), fields[2]) << c.what;
        EXPECT_EQ(card.track2Encrypted(), fields[3]) << c.what;
        EXPECT_EQ(card.keySerialNumber(), fields[9]) << c.what;
    }

    const CardSwipe &clear = reader.card();
    EXPECT_EQ(clear.lastName(), "DOE");
    EXPECT_EQ(clear.firstName(), "JOHN");
    EXPECT_EQ(clear.maskedNumber(), "4111********1111");
    EXPECT_EQ(clear.keySerialNumber(), "KSN");

    receive("swipe mastercard");
    const CardSwipe &mastercard = reader.card();
    EXPECT_EQ(mastercard.maskedNumber(), "5555********4444");
    EXPECT_EQ(mastercard.lastName(), "SAMPLE");
    EXPECT_EQ(mastercard.firstName(), "JANE M");
    EXPECT_EQ(mastercard.track2Masked(), ";5555********4444=2603?");
    EXPECT_EQ(mastercard.track3Masked(), "");
    EXPECT_EQ(mastercard.track3LengthMasked(), 0);
    EXPECT_EQ(mastercard.track3Encrypted(), "");
    // ... while the control still holds the earlier card's masked track 3.
    qint16 three = 3;
    EXPECT_EQ(reader.control().GetTrackMasked(three), "+4111********1111=2812?");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ReaderTest, SendFramesTheCommandAndItsAnswerArrivesAsAMessage)
{
    open();
    EXPECT_TRUE(reader.send("0003"));
    EXPECT_TRUE(heard.isEmpty()); // send returns before anything is received
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, QStringList({"lastMessage OK\r", "messageReceived OK\r"}));
    EXPECT_TRUE(reader.send("0003", false));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));
    ASSERT_TRUE(sim.waitForReceived(2));
    EXPECT_EQ(sim.received(), QStringList({"000103", "0003"}));
    EXPECT_EQ(reader.lastMessage(), "OK\r");
    EXPECT_EQ(heard,
              QStringList({"lastMessage OK\r", "messageReceived OK\r", "messageReceived OK\r"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ReaderTest, RequestAnswersThroughASignalAndAnnouncesNoMessage)
{
    open();
    QList<QPair<int, QString>> answers;
    QObject::connect(&reader, &Reader::answered, [&](int id, const QString &answer) {
        answers.append({id, answer});
    });
    ASSERT_TRUE(sim.control("reply 0003|DONE\\r"));
    const int first = reader.request("0003");
    const int second = reader.request("0003\r", false);
    EXPECT_NE(first, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(answers.isEmpty()); // request returns before its answer comes
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers,
              (QList<QPair<int, QString>>{{first, "0003|DONE\r"}, {second, "0003|DONE\r"}}));
    ASSERT_TRUE(sim.waitForReceived(2));
    EXPECT_EQ(sim.received(), QStringList({"000103", "0003"}));
    EXPECT_EQ(reader.lastMessage(), "0003|DONE\r");
    EXPECT_EQ(heard, QStringList({"lastMessage 0003|DONE\r"}));
    EXPECT_EQ(reader.requestAndWait("0003"), "0003|DONE\r");

    // No answer within the response time-out: the request fails with NoAnswer.
    ASSERT_TRUE(sim.control("silent"));
    reader.setResponseTimeout(100);
    QList<QPair<int, int>> failed;
    QObject::connect(&reader, &Reader::requestFailed, [&](int id, int number) {
        failed.append({id, number});
    });
    const int silent = reader.request("0003");
    ASSERT_TRUE(waitUntil([&] { return !failed.isEmpty(); }));
    EXPECT_EQ(failed, (QList<QPair<int, int>>{{silent, Reader::NoAnswer}}));
    EXPECT_EQ(reader.requestAndWait("0003"), "");
    EXPECT_TRUE(errors.isEmpty());
}

// Each request framed and timed by its own options, responseTimeout left as it was: a request
// queued behind a slower one keeps its own time-out.
TEST_F(ReaderTest, RequestOptionsFrameAndTimeEachRequestOnItsOwn)
{
    open();
    ASSERT_TRUE(sim.control("silent"));
    QList<QPair<int, QString>> failed;
    QObject::connect(&reader, &Reader::requestFailed, [&](int id, int, const QString &text) {
        failed.append({id, text});
    });
    const int slow = reader.request("0003", {.withLength = false, .timeoutMs = 150});
    const int quick = reader.request("0004", {.timeoutMs = 60});
    const int usual = reader.request("0005", {.timeoutMs = -1});
    ASSERT_NE(slow * quick * usual, 0);
    ASSERT_TRUE(waitUntil([&] { return failed.size() == 3; }));
    EXPECT_EQ(failed,
              (QList<QPair<int, QString>>{{slow, "No answer from COM5 within 150 ms"},
                                          {quick, "No answer from COM5 within 60 ms"},
                                          {usual, "No answer from COM5 within 500 ms"}}));
    ASSERT_TRUE(sim.waitForReceived(3));
    EXPECT_EQ(sim.received(), QStringList({"0003", "000104", "000105"}));
    EXPECT_EQ(reader.responseTimeout(), 500);
    EXPECT_FALSE(heard.contains(QStringLiteral("responseTimeout 60")));

    // A time-out below -1 is refused before anything is written.
    errors.clear();
    EXPECT_EQ(reader.request("0003", {.timeoutMs = -2}), 0);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].first, InvalidProcedureCall);
    EXPECT_TRUE(errors[0].second.contains("not -2")) << errors[0].second.toStdString();
    EXPECT_EQ(reader.error(), Reader::InvalidProcedureCall);
    processEventsFor(50);
    EXPECT_EQ(sim.received().size(), 3);
}

// A request whose time-out passed still has its answer on the way: that answer is announced as
// late, and the next request, made at once, goes out only after it (or after the grace time),
// so it gets its own answer. Each row ends with "0004" asked from the first one's failure.
TEST_F(ReaderTest, AnAnswerAfterItsTimeOutIsLateAndNeverTheNextRequests)
{
    struct Case
    {
        const char *what;
        QStringList before; // control lines before the first request
        int timeoutMs;
        QStringList waiting; // control lines once the reader has the first command
        QStringList after;   // control lines once the first request failed
        QStringList events;
    };
    const Case cases[] = {
        {"the answer comes after the time-out",
         {"reply 0003|LATE\\r", "delay 420"},
         300,
         {"reply 0004|OWN\\r", "delay 0"},
         {},
         {"failed first 1011", "late first 0003|LATE\r", "answered second 0004|OWN\r"}},
        {"a swipe while the answer is owed is a swipe",
         {"silent"},
         500,
         {"answer", "reply 0004|OWN\\r"},
         {"swipe visa", "send 0003|LATE\\r"},
         {"failed first 1011", "swipe", "late first 0003|LATE\r", "answered second 0004|OWN\r"}},
        {"the owed answer never comes: the next goes out after the grace time",
         {"silent"},
         250,
         {"answer", "reply 0004|OWN\\r"},
         {},
         {"failed first 1011", "answered second 0004|OWN\r"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        open();
        const qsizetype sent = sim.received().size();
        int first = 0;
        int second = 0;
        QStringList events;
        const auto name = [&](int id) {
            return id == first ? QStringLiteral("first")
                : id == second ? QStringLiteral("second")
                               : QStringLiteral("?");
        };
        QObject guard;
        QObject::connect(&reader, &Reader::answered, &guard, [&](int id, const QString &text) {
            events.append(QStringLiteral("answered %1 %2").arg(name(id), text));
        });
        QObject::connect(&reader, &Reader::lateAnswer, &guard, [&](int id, const QString &text) {
            events.append(QStringLiteral("late %1 %2").arg(name(id), text));
        });
        QObject::connect(&reader, &Reader::cardSwiped, &guard, [&] { events.append("swipe"); });
        QObject::connect(&reader, &Reader::messageReceived, &guard, [&](const QString &message) {
            if (!swipeFrom(message).isSwipe())
                events.append(QStringLiteral("message %1").arg(message));
        });
        QObject::connect(&reader, &Reader::requestFailed, &guard, [&](int id, int number) {
            events.append(QStringLiteral("failed %1 %2").arg(name(id)).arg(number));
            if (id == first)
                second = reader.request("0004");
        });
        for (const QString &line : c.before)
            ASSERT_TRUE(sim.control(line));
        first = reader.request("0003", {.timeoutMs = c.timeoutMs});
        ASSERT_TRUE(sim.waitForReceived(int(sent) + 1));
        for (const QString &line : c.waiting)
            ASSERT_TRUE(sim.control(line));
        ASSERT_TRUE(waitUntil([&] { return second != 0; }));
        // Not written while its predecessor's answer is owed.
        EXPECT_EQ(sim.received().mid(sent), QStringList({"000103"}));
        for (const QString &line : c.after)
            ASSERT_TRUE(sim.control(line));
        ASSERT_TRUE(waitUntil([&] { return events.size() == c.events.size(); }));
        processEventsFor(50);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(sim.received().mid(sent), QStringList({"000103", "000104"}));
        reader.setOpen(false);
        ASSERT_TRUE(sim.control("answer"));
        ASSERT_TRUE(sim.control("delay 0"));
        ASSERT_TRUE(sim.control("reply OK\\r"));
    }
    EXPECT_TRUE(errors.isEmpty());
}

// A request given up by its host (cancelRequest) fails at once; on the line, its answer is owed
// as after a time-out; waiting, it never goes out. A closed port owes nothing.
TEST_F(ReaderTest, ACancelledRequestOwesItsAnswerAndAClosedPortNothing)
{
    open();
    QStringList events;
    QObject::connect(&reader, &Reader::answered,
                     [&](int, const QString &text) { events.append("answered " + text); });
    QObject::connect(&reader, &Reader::lateAnswer,
                     [&](int, const QString &text) { events.append("late " + text); });
    QObject::connect(&reader, &Reader::requestFailed, [&](int, int number) {
        events.append(QStringLiteral("failed %1").arg(number));
    });
    ASSERT_TRUE(sim.control("reply 0003|LATE\\r"));
    ASSERT_TRUE(sim.control("delay 300"));
    const int slow = reader.request("0003", {.timeoutMs = 600000});
    const int queued = reader.request("0005");
    ASSERT_TRUE(sim.waitForReceived(1));
    ASSERT_TRUE(sim.control("reply 0004|OWN\\r"));
    ASSERT_TRUE(sim.control("delay 0"));
    EXPECT_TRUE(reader.cancelRequest(queued));
    EXPECT_TRUE(reader.cancelRequest(slow));
    EXPECT_FALSE(reader.cancelRequest(slow));
    EXPECT_EQ(events, QStringList({"failed 1011", "failed 1011"}));
    EXPECT_NE(reader.request("0004"), 0);
    ASSERT_TRUE(waitUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events.mid(2), QStringList({"late 0003|LATE\r", "answered 0004|OWN\r"}));
    EXPECT_EQ(sim.received(), QStringList({"000103", "000104"}));

    // Closed and opened again while an answer is owed: the next request goes out at once and
    // the first message is its answer.
    events.clear();
    ASSERT_TRUE(sim.control("silent"));
    EXPECT_TRUE(reader.cancelRequest(reader.request("0003", {.timeoutMs = 600000})));
    reader.setOpen(false);
    reader.setOpen(true);
    ASSERT_TRUE(sim.control("answer"));
    reader.request("0006");
    // Well within the grace time (kLateAnswerGraceMs) it would have waited.
    EXPECT_TRUE(sim.waitForReceived(4, Reader::kLateAnswerGraceMs / 2));
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, QStringList({"failed 1011", "answered 0004|OWN\r"}));
    EXPECT_TRUE(errors.isEmpty());
}

// Every message comes once as a value, last of its signals, answers with the request they
// answer; the value is the one the control hands its own host for that message.
TEST_F(ReaderTest, EveryMessageArrivesOnceAsAValue)
{
    open();
    QList<QPair<CardSwipe, int>> values;
    QList<CardSwipe> controlValues;
    QObject::connect(&reader, &Reader::messageReceived, [&] {
        // Asked twice within one delivery: the same value.
        controlValues.append(reader.control().lastSwipe());
        EXPECT_EQ(reader.control().lastSwipe(), controlValues.back());
    });
    QObject::connect(&reader, &Reader::received, [&](const CardSwipe &message, int requestId) {
        heard.append(QStringLiteral("received %1").arg(requestId));
        values.append({message, requestId});
    });
    receive("swipe visa");
    const QString visa = sample("visa") + "\r";
    EXPECT_EQ(heard.mid(heard.size() - 3),
              QStringList({"messageReceived " + visa, "cardSwiped", "received 0"}));
    ASSERT_EQ(values.size(), 1);
    EXPECT_EQ(values[0].first, swipeFrom(visa));
    EXPECT_EQ(values[0].first, swipes.front());
    EXPECT_EQ(values[0].first, controlValues.front());

    receive("send 0003|NOTICE\\r");
    ASSERT_EQ(values.size(), 2);
    EXPECT_FALSE(values[1].first.isSwipe());
    EXPECT_EQ(values[1].first.message(), "0003|NOTICE\r");
    EXPECT_EQ(values[1].second, 0);

    // An answer: the request's id, after answered(), and no messageReceived().
    heard.clear();
    int answeredId = 0;
    QObject::connect(&reader, &Reader::answered, [&](int id) {
        answeredId = id;
        heard.append("answered");
    });
    const int id = reader.request("0003");
    ASSERT_TRUE(waitUntil([&] { return values.size() == 3; }));
    EXPECT_EQ(answeredId, id);
    EXPECT_EQ(values[2].second, id);
    EXPECT_EQ(values[2].first.message(), "OK\r");
    EXPECT_FALSE(values[2].first.isSwipe());
    EXPECT_EQ(heard,
              QStringList({"lastMessage OK\r", "answered", QStringLiteral("received %1").arg(id)}));
}

// Swipes that arrive around a request, also in the same read as its answer, are announced as
// swipes; the answer is the first message that is not one.
TEST_F(ReaderTest, NoSwipeIsLostAroundARequest)
{
    open();
    constexpr int kSwipes = 300;
    int swiped = 0;
    QList<int> asked;
    QList<int> answered;
    QObject::connect(&reader, &Reader::cardSwiped, [&] { asked.append(reader.request("0003")); });
    QObject::connect(&reader, &Reader::answered, [&](int id, const QString &answer) {
        if (answer == "OK\r")
            answered.append(id);
    });
    QObject::connect(&reader, &Reader::cardSwiped, [&] { ++swiped; });
    // Back to back: swipes arrive before, after and in the same reads as the answers.
    for (int i = 0; i < kSwipes; ++i)
        sim.post("swipe visa");
    ASSERT_TRUE(waitUntil([&] { return answered.size() == kSwipes; }, 60000)) << answered.size();
    processEventsFor(50);
    EXPECT_EQ(swiped, kSwipes);
    EXPECT_EQ(answered, asked);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ReaderTest, SendAndRequestRefuseACommandWithTheLibraryErrors)
{
    struct Case
    {
        const char *what;
        bool openFirst;
        QString command;
        bool withLength;
        int number;
        const char *text; // what the error's text says, in part
    };
    const Case cases[] = {
        {"a closed port", false, "0003", true, PortNotOpen,
         "Operation valid only when the port is open"},
        {"an empty command", true, "", true, InvalidProcedureCall, "The command is empty"},
        {"a character beyond one byte", true, QStringLiteral("00\u20ac3"), false,
         InvalidProcedureCall, "U+20AC"},
        {"a data part too long for its length field", true, QString(32769, u'1'), true, Overflow,
         "too long for its length field"},
        {"two commands in one", true, "00AA\r00AB", true, InvalidProcedureCall,
         "a carriage return at position 5"},
        {"a line feed", true, "00AA\n", false, InvalidProcedureCall, "a line feed at position 5"},
    };
    for (const Case &c : cases) {
        if (c.openFirst)
            open();
        errors.clear();
        EXPECT_FALSE(reader.send(c.command, c.withLength)) << c.what;
        EXPECT_EQ(int(reader.error()), c.number) << c.what;
        EXPECT_EQ(reader.request(c.command, c.withLength), 0) << c.what;
        EXPECT_EQ(int(reader.error()), c.number) << c.what;
        ASSERT_EQ(errors.size(), 2) << c.what;
        EXPECT_EQ(reader.errorString(), errors[1].second) << c.what;
        EXPECT_EQ(errors[0].first, c.number) << c.what;
        EXPECT_TRUE(errors[0].second.contains(c.text))
            << c.what << ": " << errors[0].second.toStdString();
        EXPECT_EQ(errors[1], errors[0]) << c.what;
    }
    processEventsFor(50);
    EXPECT_TRUE(sim.received().isEmpty());
}

TEST_F(ReaderTest, ALostLinkClosesTheReaderAndSettingOpenReopensIt)
{
    open();
    ASSERT_TRUE(sim.control("hangup"));
    ASSERT_TRUE(waitUntil([&] { return !reader.isOpen(); }));
    ASSERT_TRUE(waitUntil([&] { return heard.size() >= 3; }));
    EXPECT_EQ(heard.mid(0, 2), QStringList({"open false", "errorOccurred 1010"}));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(heard.at(2), "linkLost " + errors.front().second);
    EXPECT_TRUE(errors.front().second.contains("COM5")) << errors.front().second.toStdString();

    ASSERT_TRUE(sim.control("back"));
    heard.clear();
    reader.setOpen(true);
    EXPECT_EQ(heard, QStringList({"open true"}));
    receive("swipe amex");
    EXPECT_EQ(reader.card().maskedNumber(), "3782*******0005");
}

TEST_F(ReaderTest, ScanFindsTheReaderAndLeavesItOpenThere)
{
    VirtualReader silent(ports.path(), 2);
    ASSERT_TRUE(silent.control("silent"));
    QStringList steps;
    QObject::connect(
        &reader, &Reader::scanProgress, [&](int port, Reader::ScanStep step, int number) {
            steps.append(QStringLiteral("%1 %2 %3").arg(port).arg(int(step)).arg(number));
        });
    EXPECT_TRUE(reader.scan(300));
    EXPECT_TRUE(reader.isScanning());
    EXPECT_TRUE(steps.isEmpty());           // scan returns before the first port is tried
    EXPECT_EQ(reader.scanAndWait(300), -1); // one scan at a time
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.takeFirst().first, InvalidProcedureCall);
    heard.clear();
    int found = 0;
    QObject::connect(&reader, &Reader::scanFinished, [&](int port) { found = port; });
    ASSERT_TRUE(waitUntil([&] { return found != 0; }));
    EXPECT_EQ(found, kPort);
    const auto step = [](int port, Reader::ScanStep s, int number = 0) {
        return QStringLiteral("%1 %2 %3").arg(port).arg(int(s)).arg(number);
    };
    EXPECT_EQ(steps,
              QStringList({step(2, Reader::ScanStep::Trying), step(2, Reader::ScanStep::Silent),
                           step(kPort, Reader::ScanStep::Trying),
                           step(kPort, Reader::ScanStep::Answered)}));
    EXPECT_EQ(heard, QStringList({"port 5", "open true", "lastMessage OK\r"}));
    EXPECT_EQ(reader.devicePath(), sim.devicePath());
    EXPECT_FALSE(reader.isScanning());
    EXPECT_EQ(reader.port(), kPort);
    EXPECT_TRUE(reader.isOpen());
    ASSERT_TRUE(silent.waitForReceived(1));
    ASSERT_TRUE(sim.waitForReceived(1));
    EXPECT_EQ(silent.received(), QStringList({"000103"}));
    EXPECT_EQ(sim.received(), QStringList({"000103"}));

    reader.setOpen(false);
    ASSERT_TRUE(sim.control("silent"));
    reader.setPort(9);
    heard.clear();
    EXPECT_EQ(reader.scanAndWait(100), -1);
    EXPECT_EQ(reader.port(), 9);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

// A scan of the ports named writes its probe to those alone, in their order; a number that names
// no device is skipped with the reason.
TEST_F(ReaderTest, AScanOfGivenPortsTriesThoseAlone)
{
    VirtualReader silent(ports.path(), 2);
    ASSERT_TRUE(silent.control("silent"));
    QList<std::tuple<int, Reader::ScanStep, int>> steps;
    QObject::connect(&reader, &Reader::scanProgress,
                     [&](int port, Reader::ScanStep step, int number) {
                         steps.append({port, step, number});
                     });
    const struct
    {
        QList<int> ports;
        int found;
        QList<std::tuple<int, Reader::ScanStep, bool>> steps; // port, step, with an error
    } cases[] = {
        {{kPort, 2},
         kPort,
         {{kPort, Reader::ScanStep::Trying, false}, {kPort, Reader::ScanStep::Answered, false}}},
        {{9, 2},
         -1,
         {{9, Reader::ScanStep::Skipped, true},
          {2, Reader::ScanStep::Trying, false},
          {2, Reader::ScanStep::Silent, false}}},
    };
    for (const auto &c : cases) {
        steps.clear();
        reader.setOpen(false);
        EXPECT_TRUE(reader.scan(100, c.ports));
        int found = 0;
        const QMetaObject::Connection finished =
            QObject::connect(&reader, &Reader::scanFinished, [&](int port) { found = port; });
        ASSERT_TRUE(waitUntil([&] { return found != 0; }));
        QObject::disconnect(finished);
        EXPECT_EQ(found, c.found);
        ASSERT_EQ(steps.size(), c.steps.size());
        for (qsizetype i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(std::get<0>(steps[i]), std::get<0>(c.steps[i])) << i;
            EXPECT_EQ(std::get<1>(steps[i]), std::get<1>(c.steps[i])) << i;
            EXPECT_EQ(std::get<2>(steps[i]) != 0, std::get<2>(c.steps[i])) << i;
        }
    }
    ASSERT_TRUE(sim.waitForReceived(1));
    EXPECT_EQ(sim.received(), QStringList({"000103"}));
    EXPECT_EQ(silent.received(), QStringList({"000103"})) << "port 2 was tried once, by the second";
}

TEST_F(ReaderTest, SettingThePortOfAnOpenReaderMovesItThere)
{
    VirtualReader other(ports.path(), 6);
    open();
    reader.setPort(6);
    EXPECT_EQ(heard, QStringList({"port 6"}));
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.requestAndWait("0003"), "OK\r");
    ASSERT_TRUE(other.waitForReceived(1));
    EXPECT_EQ(other.received(), QStringList({"000103"}));
    EXPECT_TRUE(sim.received().isEmpty());

    // Moving to a port that cannot open leaves the reader closed, and says why.
    reader.setPort(9);
    EXPECT_EQ(heard.mid(2), QStringList({"port 9", "open false", "errorOccurred 8002"}));
    EXPECT_FALSE(reader.isOpen());
}

TEST_F(ReaderTest, HandlersMayCallBackIntoTheReader)
{
    open();
    QStringList answers;
    QObject::connect(&reader, &Reader::cardSwiped, [&](const CardSwipe &card) {
        // A request from the handler gets its own answer; the card is still this one.
        answers.append(reader.requestAndWait("0003"));
        answers.append(card.maskedNumber());
        answers.append(reader.card().maskedNumber());
    });
    receive("swipe visa");
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, QStringList({"OK\r", "4111********1111", "4111********1111"}));
    EXPECT_TRUE(errors.isEmpty());
}

// A handler may end a Reader while one of its waits is on the stack: a deferred delete is held
// until the outermost wait has returned, a plain delete ends the wait at once. AddressSanitizer
// reports any touch of the freed Reader.
TEST_F(ReaderTest, AHandlerMayEndTheReaderWhileItWaits)
{
    struct Case
    {
        const char *name;
        bool deferred;                            // deleteLater(), else delete
        std::function<QString(Reader &)> waiting; // the wait on the stack
        QString result;                           // what it returns
    };
    const Case cases[] = {
        {"DeleteLaterInsideRequest", true, [](Reader &r) { return r.requestAndWait("0003"); },
         "OK\r"},
        {"DeleteLaterInsideWait", true,
         [](Reader &r) {
             r.wait(300);
             return QString();
         },
         ""},
        {"DeleteInsideRequest", false, [](Reader &r) { return r.requestAndWait("0003"); }, ""},
        {"DeleteInsideWait", false,
         [](Reader &r) {
             r.wait(5000);
             return QString();
         },
         ""},
    };
    ASSERT_TRUE(sim.control("silent")); // only the lines the test sends arrive
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *owned = new Reader;
        QPointer<Reader> alive(owned);
        owned->setPort(kPort);
        owned->setOpen(true);
        ASSERT_TRUE(owned->isOpen());
        QObject::connect(owned, &Reader::cardSwiped, [owned, &c] {
            if (c.deferred)
                owned->deleteLater();
            else
                delete owned;
        });
        // The swipe, then an answer, both while the wait runs.
        QTimer::singleShot(0, [this] {
            sim.post("swipe visa");
            sim.post("send OK\\r");
        });
        EXPECT_EQ(c.waiting(*owned), c.result);
        // A deferred delete waited for the wait to return; then the event loop carries it out.
        EXPECT_EQ(alive.isNull(), !c.deferred);
        for (int i = 0; i < 100 && alive; ++i)
            processEventsFor(10);
        ASSERT_TRUE(alive.isNull());
    }
}

} // namespace

TEST_F(ReaderTest, ALostLinkIsOpenedAgainByItselfOnTheSameDeviceOnlyWithItsFirstSwipe)
{
    struct Row
    {
        const char *name;
        bool reconnect;
        const char *back; // the sim's control line
        bool reopens;
    };
    const Row rows[] = {
        {"reconnect off: the host opens again", false, "back", false},
        {"the same device", true, "back", true},
        {"another device under the port's name", true, "back another", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        reader.setReconnect(row.reconnect);
        reader.setOpen(false);
        open();
        QList<Reader::LinkState> states;
        QStringList backs, refusals;
        const auto watched = {
            QObject::connect(&reader, &Reader::linkStateChanged,
                             [&](Reader::LinkState state) { states.append(state); }),
            QObject::connect(&reader, &Reader::linkBack,
                             [&](const QString &device) { backs.append(device); }),
            QObject::connect(
                &reader, &Reader::linkRefused,
                [&](const QString &, const QString &reason) { refusals.append(reason); }),
        };
        swipes.clear();

        ASSERT_TRUE(sim.control("hangup"));
        ASSERT_TRUE(waitUntil([&] { return !states.isEmpty(); }));
        const Reader::LinkState lost =
            row.reconnect ? Reader::LinkState::Retrying : Reader::LinkState::Closed;
        EXPECT_EQ(states, QList<Reader::LinkState>{lost}) << "told once, and as what it is";
        EXPECT_FALSE(reader.isOpen());

        // Swiped at once as the reader comes back, before anything could open it again.
        ASSERT_TRUE(sim.control(row.back));
        ASSERT_TRUE(sim.control("swipe visa"));
        if (row.reopens) {
            ASSERT_TRUE(waitUntil([&] { return swipes.size() == 1; }))
                << "the first swipe was lost";
            EXPECT_EQ(backs, QStringList{sim.devicePath()});
            EXPECT_EQ(reader.linkState(), Reader::LinkState::Open);
            EXPECT_TRUE(reader.isOpen());
        } else if (row.reconnect) {
            ASSERT_TRUE(waitUntil([&] { return !refusals.isEmpty(); }));
            EXPECT_TRUE(refusals.front().contains(QStringLiteral("another device")))
                << refusals.front().toStdString();
            EXPECT_EQ(reader.linkState(), Reader::LinkState::Retrying);
            // The host's own choice ends the retrying.
            reader.setOpen(false);
            EXPECT_EQ(reader.linkState(), Reader::LinkState::Closed);
        } else {
            EXPECT_EQ(reader.linkState(), Reader::LinkState::Closed);
            EXPECT_TRUE(reader.setOpen(true));
        }
        EXPECT_LE(refusals.size(), 1) << "told once per device";
        if (!row.reopens) {
            EXPECT_TRUE(backs.isEmpty());
        }
        for (const auto &connection : watched)
            QObject::disconnect(connection);
    }
}
