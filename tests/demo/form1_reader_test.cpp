// The demo window against the virtual reader on a pty, named COM7 in a private ports folder:
// opening and closing, swipes, the four sends, the explorer after a swipe, the port scan, and
// actions that start while another one waits.
#include "tessaly_harness.h"

#include "support/manual_clock.h"

#include <velorin/automation.h>
#include <velorin/ctlVelorin.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

using tessaly::testing::asShown;
using tessaly::testing::TessalyWindow;
using velorin::testing::DefaultPortsFolder;
using velorin::testing::VirtualReader;

namespace {

// Tests act on the window as a person would, then compare the response box, the property changes
// collected in window.changes and the commands the reader received. Those that need a card call
// openReaderPort first and then swipe, which returns once the box has changed. Many expected texts
// come from the control itself, through expectedCall or window.property, so they check what the
// window passes on and shows, not how the control parses a card. Answers for prompts are queued in
// window.dialogs.answers before the entry is chosen, because choosing runs the whole action.
constexpr int kReaderPort = 7;

class Form1ReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can dereference
        // ctlVelorin1() without checking it again.
        ASSERT_TRUE(reader.isPlaced()) << "velorin-sim did not start";
        ASSERT_NE(window.form->ctlVelorin1(), nullptr) << window.form->controlError().toStdString();
    }

    // An ASSERT in this helper leaves only the helper; the calling test carries on after the
    // failure has been recorded.
    void openReaderPort()
    {
        // The list counts from 0 and starts at COM1, so port 7 is at index 6.
        window.choose("cboPorts", kReaderPort - 1);
        window.click("btnStartStop");
        ASSERT_EQ(window.caption(), "Close");
        // The caption alone does not prove success: the button turns to "Close" even when opening
        // fails. The failure would show up as a message.
        ASSERT_TRUE(window.dialogs.messages.isEmpty())
            << window.dialogs.messageTexts().join('\n').toStdString();
    }

    // Sends the named sample card and waits up to ten seconds for the window to show it. The
    // marker text makes the arrival visible even when the same card was shown before; without it
    // the wait could end at once on old text.
    void swipe(const QString &sample)
    {
        window.responseBox()->setPlainText("before the swipe");
        ASSERT_TRUE(reader.control("swipe " + sample));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window.response() != "before the swipe"; }, 10000));
    }

    // What the window should show for a member's outcome: the control's own answer through its
    // automation interface.
    QString expectedCall(const QString &method, QVariantList args)
    {
        // This is a second, direct call of the same method, made after the window's own. The
        // comparison therefore suits methods that give the same answer when repeated, such as
        // GetTrack on an unchanged card.
        const velorin::DispatchResult r =
            velorin::callMethod(*window.form->ctlVelorin1(), method, args);
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns a QString.
        EXPECT_TRUE(r.ok()) << method.toStdString() << ": " << r.description.toStdString();
        return asShown(velorin::toText(r.value));
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The reader needs the folder's path, and the window goes away before the reader and
    // the folder do.
    DefaultPortsFolder ports;
    VirtualReader reader{ports.path(), kReaderPort};
    TessalyWindow window;
};

TEST_F(Form1ReaderTest, OpenWritesPortSettingsTimeOutThenOpenAndCloseUndoesIt)
{
    openReaderPort();
    // DeviceOpen comes last, so the port number, settings and timeout are already in place when
    // the port opens.
    EXPECT_EQ(window.changes,
              QStringList({"DevicePort", "DeviceSettings", "RXTimeOut", "DeviceOpen"}));
    EXPECT_EQ(window.shownProperty("DeviceOpen"), "True");
    EXPECT_EQ(window.shownProperty("DevicePort"), "7");
    // The lower-case n shows that the text came from the settings box; the control's own default
    // is "9600,N,8,1".
    EXPECT_EQ(window.shownProperty("DeviceSettings"), "9600,n,8,1");
    EXPECT_EQ(window.shownProperty("RXTimeOut"), "500");

    window.changes.clear();
    window.click("btnStartStop");
    EXPECT_EQ(window.caption(), "Open");
    EXPECT_EQ(window.changes, QStringList({"DeviceOpen"}));
    EXPECT_EQ(window.shownProperty("DeviceOpen"), "False");
}

TEST_F(Form1ReaderTest, TheSettingsBoxIsTakenAsTypedAndAnEmptyOneGivesTheDefault)
{
    // The case of the letter tells the rows apart: an empty box gives the control's default with
    // N, while "9600,n,8,1" arrives exactly as typed.
    const QPair<const char *, const char *> table[] = {
        {"", "9600,N,8,1"},
        {"9600,n,8,1", "9600,n,8,1"},
        {"19200,n,8,2", "19200,n,8,2"},
    };
    for (const auto &[typed, written] : table) {
        window.type("txtSettings", typed);
        openReaderPort();
        EXPECT_EQ(window.shownProperty("DeviceSettings"), written) << typed;
        // Each round has to close the port again, since Open writes no settings while the control
        // reports the port open.
        window.click("btnStartStop");
        ASSERT_EQ(window.caption(), "Open");
    }
}

TEST_F(Form1ReaderTest, OpenWhileTheControlReportsThePortOpenOnlyChangesTheCaption)
{
    // Another script of the host opened the port behind the button's back.
    velorin::ctlVelorin &control = *window.form->ctlVelorin1();
    ASSERT_TRUE(
        velorin::putProperty(control, "DevicePort", velorin::makeInteger(kReaderPort)).ok());
    ASSERT_TRUE(velorin::putProperty(control, "DeviceOpen", velorin::makeBoolean(true)).ok());
    // Drops the two writes made just above, so that whatever is listed later was written by the
    // button.
    window.changes.clear();

    window.click("btnStartStop");
    EXPECT_EQ(window.caption(), "Close");
    EXPECT_TRUE(window.changes.isEmpty()) << window.changes.join(',').toStdString();
    EXPECT_EQ(window.shownProperty("DeviceOpen"), "True");
}

TEST_F(Form1ReaderTest, EachMessageReplacesTheResponseBoxEvenAfterTyping)
{
    openReaderPort();
    swipe("visa");
    const QString first = window.response();
    EXPECT_TRUE(first.startsWith("%B4111")) << first.toStdString();
    // The prefix check shows that the right card arrived; this one shows that the box holds the
    // whole of CardData, in the form asShown gives to text in the box.
    EXPECT_EQ(first, asShown(velorin::toText(window.property("CardData").value)));

    QPlainTextEdit *box = window.responseBox();
    box->setFocus();
    QTest::keyClicks(box, "a note of the person");
    swipe("amex");
    EXPECT_TRUE(window.response().startsWith("%B3782")) << window.response().toStdString();
    EXPECT_EQ(window.response(), asShown(velorin::toText(window.property("CardData").value)));
    EXPECT_FALSE(window.response().contains("a note of the person"));
    EXPECT_FALSE(window.response().contains("%B4111"));
}

struct SendCase
{
    const char *button;
    const char *command;
    const char *received; // what the reader got, without the terminator
    const char *message;  // the message box, if any
};

TEST_F(Form1ReaderTest, EachSendButtonSendsTheTextInItsOwnWay)
{
    // The plain sends put a two-digit count of character pairs after the first two characters: in
    // "0003" the rest, "03", is one pair, giving "000103", and in "AB1234567890" the rest is five
    // pairs, giving "AB051234567890". The Wlen sends pass the text unchanged. Command2 alone shows
    // its result in a message box.
    const SendCase table[] = {
        {"cmdSend", "0003", "000103", nullptr},
        {"Command1", "0003", "000103", nullptr},
        {"Command2", "0003", "0003", "True"},
        {"Command3", "0003", "0003", nullptr},
        {"Command1", "AB1234567890", "AB051234567890", nullptr},
    };
    openReaderPort();
    for (const SendCase &row : table) {
        SCOPED_TRACE(row.button);
        window.dialogs.messages.clear();
        // The list of received commands grows over the whole test, so its size before the click is
        // the index at which this row's command will appear.
        const qsizetype received = reader.received().size();
        window.type("txtSend", row.command);
        window.responseBox()->setPlainText("before");
        window.click(row.button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.received().size() > received; }, 5000));
        EXPECT_EQ(reader.received().value(received), row.received);
        // The reader's answer reaches the box: as the reply of a synchronous send, or through
        // OnDataReceived for the others.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.response() == "OK\n"; }, 5000))
            << window.response().toStdString();
        // Sending leaves the typed command in its box, ready to be sent again.
        EXPECT_EQ(window.widget<QLineEdit>("txtSend")->text(), row.command);
        if (row.message) {
            ASSERT_EQ(window.dialogs.messages.size(), 1);
            EXPECT_EQ(window.dialogs.messages[0].text, row.message);
            EXPECT_EQ(window.dialogs.messages[0].title, "Tessaly");
        } else {
            EXPECT_TRUE(window.dialogs.messages.isEmpty())
                << window.dialogs.messageTexts().join('\n').toStdString();
        }
    }
}

// One way of answering the track prompt and the track number that should reach GetTrack. An empty
// vector accepts the prompt's default, whereas an element without a value cancels the prompt.
struct TrackAnswer
{
    const char *label;
    std::vector<std::optional<QString>> answers; // none: OK on the default
    qint16 track;
};

TEST_F(Form1ReaderTest, GetTrackTakesTheLeadingNumberOfTheAnswer)
{
    // Cancelling and typing letters both give track 0, and the method is still called with it.
    // Only accepting the default gives track 1.
    const TrackAnswer table[] = {
        {"default", {}, 1},
        {"2", {QString("2")}, 2},
        {"blank, 3 and letters", {QString(" 3abc")}, 3},
        {"two and a half", {QString("2.5")}, 2},
        {"letters", {QString("track")}, 0},
        {"cancel", {std::nullopt}, 0},
    };
    openReaderPort();
    swipe("sixchar");
    // Makes sure that track 1 of this card has text. Otherwise the comparisons below could agree
    // on nothing but empty strings.
    ASSERT_FALSE(expectedCall("GetTrack", {velorin::makeInteger(1)}).isEmpty());
    for (const TrackAnswer &row : table) {
        SCOPED_TRACE(row.label);
        window.dialogs.prompts.clear();
        // Assigning replaces the whole queue, so no answer from an earlier row can be taken by
        // this one.
        window.dialogs.answers.assign(row.answers.begin(), row.answers.end());
        window.choose("cbxMethods", "GetTrack");
        EXPECT_EQ(window.dialogs.promptLines(),
                  QStringList({"Enter Track Number | GetTrack Method | 1"}));
        EXPECT_EQ(window.response(), expectedCall("GetTrack", {velorin::makeInteger(row.track)}));
    }
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();

    window.dialogs.answers = {QString("3")};
    window.choose("cbxMethods", "GetTrackMasked");
    EXPECT_EQ(window.response(), expectedCall("GetTrackMasked", {velorin::makeInteger(3)}));

    // A number beyond 16 bits cannot be passed: the person is told and nothing is called.
    window.responseBox()->setPlainText("before");
    window.dialogs.answers = {QString("99999")};
    window.choose("cbxMethods", "GetTrack");
    ASSERT_EQ(window.dialogs.messages.size(), 1);
    EXPECT_EQ(window.dialogs.messages[0].text,
              "\"99999\" is outside the range -32768 to 32767. GetTrack was not called.");
    EXPECT_EQ(window.response(), "before");
}

TEST_F(Form1ReaderTest, FindElementAsksFourQuestionsAndPassesTheDigitsAsText)
{
    openReaderPort();
    swipe("visa");
    window.choose("cbxMethods", "FindElement");
    EXPECT_EQ(window.dialogs.promptLines(),
              QStringList({"Enter Track Number | FindElement Method | 1",
                           "Enter Reference Character | FindElement Method | ",
                           "Enter Displacement | FindElement Method | 0",
                           "Enter Number of Digits | FindElement Method | 1"}));
    // With no answers queued, the prompts give their defaults: track 1, no reference character,
    // displacement 0 and one digit. The digit count is passed as a string, the track and
    // displacement as integers.
    EXPECT_EQ(
        window.response(),
        expectedCall("FindElement",
                     {velorin::makeInteger(1), QString(), velorin::makeInteger(0), QString("1")}));

    // Two and a half digits go as the text "2".
    window.dialogs.answers = {QString("2"), QString("="), QString("1"), QString("2.5")};
    window.choose("cbxMethods", "FindElementMasked");
    EXPECT_EQ(window.response(),
              expectedCall(
                  "FindElementMasked",
                  {velorin::makeInteger(2), QString("="), velorin::makeInteger(1), QString("2")}));
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();
}

TEST_F(Form1ReaderTest, AfterASwipeEveryEntryShowsWhatItNames)
{
    openReaderPort();
    swipe("mastercard");
    // Starts at 1 because entry 0 is the heading "Properties", which runs nothing.
    for (int index = 1; index < window.list("cbxProp")->count(); ++index) {
        const QString name = window.list("cbxProp")->itemText(index);
        window.choose("cbxProp", index);
        EXPECT_EQ(window.response(), asShown(velorin::toText(window.property(name).value)))
            << name.toStdString();
    }
    // These methods take no arguments, so they run without a prompt; the check for empty prompts
    // below relies on that.
    for (const char *method :
         {"GetFName", "GetFNameMasked", "GetLName", "GetLNameMasked", "SessionIDHexString"}) {
        window.choose("cbxMethods", method);
        EXPECT_EQ(window.response(), expectedCall(method, {})) << method;
    }
    // The loops compare the window with the control and would also pass if both were empty. This
    // fixed prefix ties them to the swiped card.
    EXPECT_EQ(window.shownProperty("CardData").left(6), "%B5555");
    EXPECT_TRUE(window.dialogs.prompts.isEmpty());
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();
}

TEST_F(Form1ReaderTest, ScanPortsFindsTheReaderAndLeavesTheButtonAlone)
{
    window.dialogs.answers = {QString("0"), QString("1")};
    window.choose("cbxMethods", "ScanPorts");
    EXPECT_EQ(window.dialogs.promptLines(),
              QStringList({"Enter Starting Port. | ScanPorts | ",
                           "Enter Port Timeout (seconds). | ScanPorts | "}));
    EXPECT_EQ(window.response(), "7");
    EXPECT_EQ(reader.received().value(0), "000103");
    // A scan that finds the reader leaves its port open, but the caption changes only with clicks
    // on the button. The next click therefore takes the Open path, although the port is open
    // already.
    EXPECT_EQ(window.caption(), "Open");
    EXPECT_EQ(window.shownProperty("DeviceOpen"), "True");
    EXPECT_EQ(window.shownProperty("DevicePort"), "7");

    // The port is already open, so Open only changes the caption.
    window.changes.clear();
    window.click("btnStartStop");
    EXPECT_EQ(window.caption(), "Close");
    EXPECT_TRUE(window.changes.isEmpty()) << window.changes.join(',').toStdString();
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();
}

TEST_F(Form1ReaderTest, ScanPortsShowsMinusOneWhenNoReaderAnswers)
{
    // The reader stays in place but no longer answers, so the scan has to give up by its
    // one-second timeout.
    ASSERT_TRUE(reader.control("silent"));
    window.dialogs.answers = {QString("1"), QString("1")};
    window.choose("cbxMethods", "ScanPorts");
    EXPECT_EQ(window.response(), "-1");
    EXPECT_EQ(window.shownProperty("DeviceOpen"), "False");
}

TEST_F(Form1ReaderTest, ASwipeDuringWaitIsShownAndWaitStillEnds)
{
    openReaderPort();
    QStringList shown;
    QObject::connect(window.responseBox(), &QPlainTextEdit::textChanged,
                     [&] { shown.append(window.response()); });
    // Wait keeps the event loop running, so this timer fires inside it, well before its two
    // seconds are over.
    QTimer::singleShot(200, [&] { reader.control("swipe visa"); });
    window.dialogs.answers = {QString("2")};
    window.choose("cbxMethods", "Wait");
    // Exactly two changes are expected, in this order: the card when it arrives, then Wait's own
    // result, which replaces it.
    ASSERT_EQ(shown.size(), 2) << shown.join(" / ").toStdString();
    EXPECT_TRUE(shown[0].startsWith("%B4111")) << shown[0].toStdString();
    EXPECT_EQ(shown[1], "True");
}

TEST_F(Form1ReaderTest, ActionsStartedWhileASynchronousSendWaitsRunNested)
{
    // The delayed answer keeps the first synchronous send waiting long enough for the 50 ms timer
    // below to fire in the middle of it.
    ASSERT_TRUE(reader.control("delay 300"));
    openReaderPort();
    window.type("txtSend", "0003");
    bool nestedRan = false;
    QTimer::singleShot(50, [&] {
        window.click("Command1");
        window.choose("cbxProp", "DeviceOpen");
        nestedRan = true;
    });
    window.click("Command1");
    // Checked as soon as the outer click returns, without further waiting: the inner send and the
    // property choice must have run while the outer send was still waiting.
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reader.received().size() >= 2; }, 5000));
    EXPECT_EQ(reader.received().mid(0, 2), QStringList({"000103", "000103"}));
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();

    // The window goes on as before.
    ASSERT_TRUE(reader.control("delay 0"));
    // A synchronous send puts its reply in the box before the click returns, which is why no wait
    // is needed before the check.
    window.click("Command1");
    EXPECT_EQ(window.response(), "OK\n");
}

TEST_F(Form1ReaderTest, ClosingTheWindowWhileWaitRunsEndsTheWaitAndTheApplication)
{
    openReaderPort();
    // The control's clock stands still: only the window's closing can end the wait.
    velorin::testing::ManualClock clock;
    window.form->ctlVelorin1()->setClock(&clock);
    // The control must let go of the clock before the clock is destroyed, and the window outlives
    // this function. Being declared after the clock, this guard runs before it goes away, even
    // when an assertion leaves the test early.
    const auto restore = qScopeGuard([&] { window.form->ctlVelorin1()->setClock(nullptr); });
    const velorin::testing::ClockGuard guard(clock);
    bool waitReturned = false;
    // Tessaly's main returns what the application's loop returns: it ends once the window has
    // closed and the wait inside it has ended.
    const int exitCode = velorin::testing::execApplicationWith([&] {
        // The timer has to be set before Wait is chosen, because choosing it does not return until
        // the wait has ended.
        QTimer::singleShot(100, [&] { window.form->close(); });
        window.dialogs.answers = {QString("8")};
        window.choose("cbxMethods", "Wait");
        waitReturned = true;
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(waitReturned);
    EXPECT_FALSE(guard.fired());
    // Closing only hides the form; the object and its control still exist, so the property can be
    // read afterwards.
    EXPECT_EQ(velorin::toText(window.property("DeviceOpen").value), "False");
}

TEST_F(Form1ReaderTest, ClosingTheWindowClosesAnOpenPort)
{
    openReaderPort();
    window.changes.clear();
    EXPECT_TRUE(window.form->close());
    // Closing the window writes DeviceOpen once and touches no other property.
    EXPECT_EQ(window.changes, QStringList({"DeviceOpen"}));
    EXPECT_EQ(velorin::toText(window.property("DeviceOpen").value), "False");
}

} // namespace
