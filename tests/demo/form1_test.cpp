// The demo window without a reader: its start state, layout, focus order, the container it is
// for its control, the explorer's guards and prompts, and how it reports failures.
#include "tessaly_harness.h"

#include <support/scoped_user_folders.h>

#include <velorin/ctlVelorin.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QWheelEvent>

using tessaly::testing::asShown;
using tessaly::testing::TessalyWindow;

namespace {

// Runs the window where no port name leads to a device, so opening fails in a known way and no
// reader process is needed. A test chooses entries and clicks buttons, then reads the response
// box, the prompts and messages collected in window.dialogs and the control's changes in
// window.changes. Marker texts such as "before" tell a box that was left alone from one that was
// set to an empty text. The last two tests build their own window, because their choice of class
// registry has to be in force while the window is created.
class Form1Test : public ::testing::Test
{
protected:
    velorin::testing::DefaultPortsFolder ports; // empty: no COM name maps to a device
    TessalyWindow window;
};

QStringList entries(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

TEST_F(Form1Test, StartsWithTheFirstEntriesAndTheDesignTexts)
{
    ASSERT_NE(window.form->ctlVelorin1(), nullptr) << window.form->controlError().toStdString();
    EXPECT_EQ(window.form->windowTitle(), "Velorin Demo");

    QComboBox *portList = window.list("cboPorts");
    // Port n is at index n - 1, from COM1 at 0 to COM256 at 255. The form's button code and the
    // tests choose ports by this position.
    ASSERT_EQ(portList->count(), 256);
    EXPECT_EQ(portList->itemText(0), "COM1");
    EXPECT_EQ(portList->itemText(6), "COM7");
    EXPECT_EQ(portList->itemText(9), "COM10");
    EXPECT_EQ(portList->itemText(255), "COM256");
    EXPECT_EQ(portList->currentIndex(), 0);

    EXPECT_EQ(
        entries(window.list("cbxProp")),
        QStringList({"Properties",         "CardData",     "CardDataMasked",     "CommandOutput",
                     "DeviceOpen",         "DevicePort",   "DeviceSerialNum",    "DeviceSettings",
                     "DUKPTKSN",           "FSignData",    "FSignLen",           "FSignStatus",
                     "RXTimeOut",          "SessionID",    "TermChar",           "Track1Length",
                     "Track1LengthMasked", "Track2Length", "Track2LengthMasked", "Track3Length",
                     "Track3LengthMasked"}));
    EXPECT_EQ(entries(window.list("cbxMethods")),
              QStringList({"Methods", "ClearBuffer", "FindElement", "FindElementMasked",
                           "GetDefSetting", "GetFName", "GetFNameMasked", "GetLName",
                           "GetLNameMasked", "GetTrack", "GetTrackMasked", "SaveDefSetting",
                           "ScanPorts", "SessionIDHexString", "Wait"}));
    EXPECT_EQ(window.list("cbxProp")->currentText(), "Properties");
    EXPECT_EQ(window.list("cbxMethods")->currentText(), "Methods");
    for (const char *name : {"cboPorts", "cbxProp", "cbxMethods"})
        EXPECT_FALSE(window.list(name)->isEditable()) << name;

    EXPECT_EQ(window.widget<QLineEdit>("txtSettings")->text(), "9600,n,8,1");
    EXPECT_EQ(window.widget<QLineEdit>("txtSend")->text(), "");
    EXPECT_EQ(window.response(), "");
    EXPECT_EQ(window.caption(), "Open");
    // This asks the form for its own focus widget, which is known even when the window is not
    // active on the desktop.
    EXPECT_EQ(window.form->focusWidget(), window.button("cmdSend"));

    QPlainTextEdit *box = window.responseBox();
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(box->isReadOnly());

    // Loading wrote nothing to the control: every property keeps its default.
    EXPECT_TRUE(window.changes.isEmpty()) << window.changes.join(',').toStdString();
    EXPECT_TRUE(window.dialogs.messages.isEmpty());
}

struct Placement
{
    const char *name;
    const char *kind;
    const char *caption;
    int left, top, width, height; // twips
};

TEST_F(Form1Test, PlacesEveryWidgetInTwipsAndKeepsItWhenResized)
{
    // The kind is the exact class name, and the caption is the text the widget holds at the start,
    // whether it is a label, a current list entry or an edit's content.
    const Placement table[] = {
        {"Label1", "QLabel", "Port:", 240, 240, 495, 195},
        {"cboPorts", "QComboBox", "COM1", 900, 120, 2475, 315},
        {"Label2", "QLabel", "Settings:", 60, 480, 615, 255},
        {"txtSettings", "QLineEdit", "9600,n,8,1", 900, 480, 2475, 315},
        {"btnStartStop", "QPushButton", "Open", 3600, 120, 1035, 735},
        {"cbxProp", "QComboBox", "Properties", 4800, 120, 3435, 315},
        {"cbxMethods", "QComboBox", "Methods", 4800, 480, 3435, 315},
        {"txtResponse", "QPlainTextEdit", "", 120, 960, 8115, 2955},
        {"txtSend", "QLineEdit", "", 120, 4140, 4455, 375},
        {"cmdSend", "QPushButton", "SendData", 4680, 4080, 1695, 255},
        {"Command1", "QPushButton", "SendDataSync", 6480, 4080, 1695, 255},
        {"Command2", "QPushButton", "SendDataWlen", 4680, 4440, 1695, 255},
        {"Command3", "QPushButton", "SendDataSyncWlen", 6480, 4440, 1695, 255},
    };
    const double dpiX = window.form->logicalDpiX();
    const double dpiY = window.form->logicalDpiY();
    // A twip is 1/1440 inch. At 96 dpi, 15 twips make a pixel, so a left of 240 becomes 16 and the
    // form's 8475 by 4815 becomes 565 by 321. Each edge and extent is rounded on its own, with the
    // resolution of its axis.
    auto px = [](int twips, double dpi) { return qRound(twips * dpi / 1440.0); };

    EXPECT_EQ(window.form->size(), QSize(px(8475, dpiX), px(4815, dpiY)));
    window.form->resize(900, 700);
    // Lets pending resize and layout events run, so that a widget which moved with the window
    // would be caught below.
    QTest::qWait(0);

    QStringList named;
    for (const Placement &p : table) {
        SCOPED_TRACE(p.name);
        QWidget *w = window.widget<QWidget>(p.name);
        ASSERT_NE(w, nullptr);
        named.append(p.name);
        EXPECT_STREQ(w->metaObject()->className(), p.kind);
        // These classes have no common accessor for their text, so the widget is tried as each
        // kind in turn. An unmatched kind leaves the text empty.
        QString text;
        if (auto *label = qobject_cast<QLabel *>(w))
            text = label->text();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            text = b->text();
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            text = edit->text();
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            text = combo->currentText();
        else if (auto *box = qobject_cast<QPlainTextEdit *>(w))
            text = box->toPlainText();
        EXPECT_EQ(text, p.caption);
        EXPECT_EQ(w->geometry(),
                  QRect(px(p.left, dpiX), px(p.top, dpiY), px(p.width, dpiX), px(p.height, dpiY)));
    }

    // The control sits at its place with its own square extent, and shows nothing at run time:
    // the window's only child widgets are the ones named above.
    EXPECT_EQ(window.form->controlRectTwips(), QRect(3840, 2040, 855, 855));
    // Hidden children are left out, and only direct children are listed, because lists and
    // scrolling boxes contain widgets of their own.
    QStringList children;
    for (QWidget *child : window.form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            children.append(child->objectName());
    // Both lists are sorted because the order in which the form creates its children need not be
    // the order of the table.
    children.sort();
    named.sort();
    EXPECT_EQ(children, named);
}

// The room a widget leaves its text at its size: a label all of it, a button what its bevel
// leaves, a line edit its text field less the edit's own margins, a closed list its text field.
QRect textRoom(QWidget *w)
{
    // The style works out the room from an option, not from the widget, so the option needs the
    // button's state and its caption.
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
    }
    if (auto *combo = qobject_cast<QComboBox *>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // One pixel is taken off at each side, so that a text must fit with a little space around
        // it.
        return combo->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
            .adjusted(1, 0, -1, 0);
    }
    if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        // initFrom fills only the general fields. Without the frame width the style would reckon
        // with no frame and report more room than the edit has.
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        return edit->style()
            ->subElementRect(QStyle::SE_LineEditContents, &option, edit)
            .adjusted(2, 0, -2, 0);
    }
    return w->contentsRect();
}

TEST_F(Form1Test, EveryCaptionAndEntryShowsWholeInItsPlace)
{
    // The places are fixed, so the font must fit them; without its narrow font the window
    // clips "Settings:".
    EXPECT_EQ(QFontInfo(window.form->font()).family(), "Liberation Sans Narrow")
        << "the font package fonts-liberation is missing (scripts/install-deps.sh installs it)";
    QStringList seen;
    for (QWidget *w : window.form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Collects what the widget can come to show, not just what it shows now: both captions of
        // the Open button and all entries of a list.
        QStringList texts;
        if (auto *label = qobject_cast<QLabel *>(w))
            texts = {label->text()};
        else if (auto *b = qobject_cast<QPushButton *>(w))
            texts = b->objectName() == "btnStartStop" ? QStringList{"Open", "Close"}
                                                      : QStringList{b->text()};
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            texts = {edit->text()};
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            texts = entries(combo);
        else
            continue;
        // The response box never gets here: it scrolls and has no fixed text to fit.
        const QRect room = textRoom(w);
        const QFontMetrics metrics = w->fontMetrics();
        EXPECT_LE(metrics.height(), w->height()) << w->objectName().toStdString();
        for (const QString &text : texts) {
            EXPECT_LE(metrics.horizontalAdvance(text), room.width())
                << w->objectName().toStdString() << " \"" << text.toStdString() << "\"";
            seen.append(text);
        }
    }
    // Proves that the loop really measured these texts. If the search for children found nothing,
    // the width checks would pass without having run.
    for (const char *caption : {"Port:", "Settings:", "Open", "Close", "SendDataSyncWlen", "COM256",
                                "Track3LengthMasked", "SessionIDHexString", "9600,n,8,1"})
        EXPECT_TRUE(seen.contains(caption)) << caption;
}

TEST_F(Form1Test, TabWalksTheFocusOrderFromSendData)
{
    // QApplication::focusWidget() is null unless a window of the application is active, and the
    // key presses below are sent to whatever it returns.
    QApplication::setActiveWindow(window.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.form.get()));
    ASSERT_EQ(QApplication::focusWidget(), window.button("cmdSend"));
    // Starts with the stop after cmdSend and ends at cmdSend, so the eleven steps make a full
    // circle. The step from txtResponse to Command1 also shows that Tab leaves the response box
    // instead of being typed into it.
    const char *order[] = {"txtSettings", "cboPorts",   "btnStartStop", "txtSend",
                           "txtResponse", "Command1",   "Command2",     "Command3",
                           "cbxProp",     "cbxMethods", "cmdSend"};
    for (const char *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The next line and the next round dereference the focus widget, so losing it must end the
        // test here.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), next);
    }
}

TEST_F(Form1Test, KeepsOnlyTheExtentForItsControlSoEveryPropertyStartsAtItsDefault)
{
    EXPECT_EQ(window.form->storeRead("_ExtentX", 0), 1508);
    EXPECT_EQ(window.form->storeRead("_ExtentY", 0), 1508);
    // storeRead gives back its second argument for a name that is not stored. Getting "absent"
    // therefore means that the form keeps no settings for its control, even though its settings
    // box starts with a text.
    EXPECT_EQ(window.form->storeRead("DeviceSettings", "absent"), "absent");

    // What the explorer shows of a fresh control, before any message has arrived.
    const QPair<const char *, const char *> shown[] = {
        {"CardData", ""},
        {"CardDataMasked", ""},
        {"CommandOutput", ""},
        {"DeviceOpen", "False"},
        {"DevicePort", "1"},
        {"DeviceSerialNum", ""},
        {"DeviceSettings", "9600,N,8,1"},
        {"DUKPTKSN", ""},
        {"FSignData", ""},
        {"FSignLen", "0"},
        {"FSignStatus", "0"},
        {"RXTimeOut", "500"},
        {"SessionID", "0"},
        {"TermChar", "\r"},
        {"Track1Length", "0"},
        {"Track1LengthMasked", "0"},
        {"Track2Length", "0"},
        {"Track2LengthMasked", "0"},
        {"Track3Length", "0"},
        {"Track3LengthMasked", "0"},
    };
    for (const auto &[entry, text] : shown) {
        // Many of the values are empty. The marker makes sure that choosing such an entry really
        // clears the box, instead of finding it empty already.
        window.responseBox()->setPlainText("before");
        EXPECT_EQ(window.shownProperty(entry), asShown(text)) << entry;
    }
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();
}

TEST_F(Form1Test, HeadingsDoNothingAndAnEntryChosenAgainRunsAgain)
{
    window.responseBox()->setPlainText("kept");
    // Entry 0 of either list is its heading. Choosing it neither writes to the box nor prompts.
    window.choose("cbxProp", 0);
    window.choose("cbxMethods", 0);
    EXPECT_EQ(window.response(), "kept");
    EXPECT_TRUE(window.dialogs.prompts.isEmpty());
    EXPECT_TRUE(window.changes.isEmpty());

    window.choose("cbxMethods", "GetDefSetting");
    window.choose("cbxMethods", "GetDefSetting");
    // The second choice leaves the list's index as it was, yet prompts again. The window must
    // therefore act on the choice itself; acting on a changed index would lose the repeat.
    EXPECT_EQ(window.dialogs.prompts.size(), 2);
    EXPECT_EQ(window.list("cbxMethods")->currentText(), "GetDefSetting");
}

TEST_F(Form1Test, TheMouseWheelOverAnExplorerListChoosesNothing)
{
    for (const char *name : {"cbxProp", "cbxMethods"}) {
        QComboBox *combo = window.list(name);
        const QPointF at = combo->rect().center();
        // A delta of -120 is one notch downwards, which would move an ordinary closed list to its
        // next entry.
        QWheelEvent down(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers the event before it returns, so the index can be checked right away.
        QApplication::sendEvent(combo, &down);
        EXPECT_EQ(combo->currentIndex(), 0) << name;
    }
    EXPECT_TRUE(window.dialogs.prompts.isEmpty());
    EXPECT_EQ(window.response(), "");
}

TEST_F(Form1Test, GuardedEntriesAskForASwipeFirst)
{
    const QString noCard = "No Card Data, Swipe Card First.";
    const QString noMasked = "No Masked Card Data, Swipe Card First.";
    // Plain entries are guarded by the plain card data and the masked ones by the masked data,
    // each with its own message. The guard comes before any question, which is why no prompt may
    // appear.
    const QPair<const char *, QString> guarded[] = {
        {"FindElement", noCard},        {"GetFName", noCard},
        {"GetLName", noCard},           {"GetTrack", noCard},
        {"SessionIDHexString", noCard}, {"FindElementMasked", noMasked},
        {"GetFNameMasked", noMasked},   {"GetLNameMasked", noMasked},
        {"GetTrackMasked", noMasked},
    };
    // Puts the control in the state without card data before the guards are tried.
    window.choose("cbxMethods", "ClearBuffer");
    for (const auto &[entry, message] : guarded) {
        window.responseBox()->setPlainText("before");
        window.choose("cbxMethods", entry);
        EXPECT_EQ(window.response(), message) << entry;
    }
    EXPECT_TRUE(window.dialogs.prompts.isEmpty());
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();
}

TEST_F(Form1Test, ClearBufferEmptiesTheMessageAndResetsTheSession)
{
    window.choose("cbxMethods", "ClearBuffer");
    EXPECT_EQ(window.response(), "Buffer Cleared");
    // Clearing reports a change of CardData alone, so whoever follows the session number has to
    // read it again.
    EXPECT_EQ(window.changes, QStringList({"CardData"}));
    EXPECT_EQ(window.shownProperty("CardData"), "");
    EXPECT_EQ(window.shownProperty("SessionID"), "0");
}

TEST_F(Form1Test, DoubleClickEmptiesTheResponseBox)
{
    QPlainTextEdit *box = window.responseBox();
    box->setFocus();
    QTest::keyClicks(box, "typed by hand");
    ASSERT_EQ(window.response(), "typed by hand");
    // A scrolling box receives its mouse events through the viewport, so the double click is sent
    // there and not to the box itself.
    QTest::mouseDClick(box->viewport(), Qt::LeftButton);
    EXPECT_EQ(window.response(), "");
}

TEST_F(Form1Test, ClosingTheWindowClosesThePortEvenWhenNeverOpened)
{
    EXPECT_TRUE(window.form->close());
    // The form writes DeviceOpen when it closes even if the port was never open, and this causes
    // no message. The Close button differs: it writes nothing when the control reports the port
    // closed.
    EXPECT_EQ(window.changes, QStringList({"DeviceOpen"}));
    EXPECT_FALSE(window.form->isVisible());
    EXPECT_TRUE(window.dialogs.messages.isEmpty())
        << window.dialogs.messageTexts().join('\n').toStdString();
}

TEST_F(Form1Test, AnErrorOfTheControlIsShownAndTheWindowGoesOn)
{
    // COM200 names no device in the empty ports folder: opening it fails in the control.
    window.list("cboPorts")->setCurrentIndex(199);
    window.click("btnStartStop");
    ASSERT_EQ(window.dialogs.messages.size(), 1);
    EXPECT_EQ(window.dialogs.messages[0].title, "Tessaly");
    // The port map's number for a name that maps to no device.
    EXPECT_TRUE(window.dialogs.messages[0].text.startsWith("Error 8002: COM200 "))
        << window.dialogs.messages[0].text.toStdString();
    // The caption follows the clicks and not the port, so after a failed opening it says "Close"
    // while DeviceOpen is False. The next click has to cope with that.
    EXPECT_EQ(window.caption(), "Close");
    EXPECT_EQ(window.shownProperty("DeviceOpen"), "False");

    // The close path then writes nothing, since the control reports the port closed.
    window.changes.clear();
    window.click("btnStartStop");
    EXPECT_EQ(window.caption(), "Open");
    EXPECT_TRUE(window.changes.isEmpty()) << window.changes.join(',').toStdString();
    // Still the one message from the failed opening: going back to "Open" adds no second error.
    EXPECT_EQ(window.dialogs.messages.size(), 1);
}

TEST_F(Form1Test, SendsOnAClosedPortReportFalseAndAnEmptyReply)
{
    window.type("txtSend", "0003");
    // Command2 shows the result of its send in a message box, so a closed port becomes visible as
    // "False".
    window.click("Command2");
    ASSERT_EQ(window.dialogs.messages.size(), 1);
    EXPECT_EQ(window.dialogs.messages[0].text, "False");
    EXPECT_EQ(window.dialogs.messages[0].title, "Tessaly");

    // The synchronous sends write their reply to the box whatever it is. On a closed port the
    // reply is empty, and it replaces the marker.
    for (const char *sync : {"Command1", "Command3"}) {
        window.responseBox()->setPlainText("before");
        window.click(sync);
        EXPECT_EQ(window.response(), "") << sync;
    }
    window.responseBox()->setPlainText("before");
    // cmdSend shows no result of its own. With the port closed nothing arrives later either, so
    // the box and the message count stay as they were.
    window.click("cmdSend");
    EXPECT_EQ(window.response(), "before");
    EXPECT_EQ(window.dialogs.messages.size(), 1);
}

TEST_F(Form1Test, WaitShowsTrue)
{
    window.dialogs.answers = {QString("1")};
    window.choose("cbxMethods", "Wait");
    // promptLines joins question, title and default with bars. Nothing follows the last bar here,
    // so this prompt offers no default, unlike the one for GetTrack.
    EXPECT_EQ(window.dialogs.promptLines(), QStringList({"Enter Seconds To Wait. | Wait | "}));
    EXPECT_EQ(window.response(), "True");
}

TEST_F(Form1Test, ASavedSettingComesBackUnderItsKey)
{
    // Declared before the folder override, so the override is undone first and the directory is
    // removed after it.
    QTemporaryDir config;
    velorin::testing::ScopedUserFolders folders;
    folders.setConfigFolder(config.path());

    window.dialogs.answers = {QString("Reader Port"), QString("COM7 at 9600")};
    window.choose("cbxMethods", "SaveDefSetting");
    EXPECT_EQ(window.response(), "True");
    window.dialogs.answers = {QString("Reader Port")};
    window.choose("cbxMethods", "GetDefSetting");
    EXPECT_EQ(window.response(), "COM7 at 9600");
    // A cancelled key prompt is still recorded as asked, which makes the fourth line below, and it
    // raises no error that would fail the test.
    window.dialogs.answers = {std::nullopt};
    window.choose("cbxMethods", "GetDefSetting");

    EXPECT_EQ(window.dialogs.promptLines(),
              QStringList({"Enter Key For This Setting. | SaveDefSetting | ",
                           "Enter Value To Save. | SaveDefSetting | ",
                           "Enter Key to Get Saved Setting. | GetDefSetting | ",
                           "Enter Key to Get Saved Setting. | GetDefSetting | "}));
    // The setting went to the private configuration folder, nowhere else.
    EXPECT_FALSE(QDir(config.path()).isEmpty());
}

// An entry that asks for whole numbers, the answers given to it, and how it should give up.
// promptsShown tells how far the questions went: the first bad answer ends them, so ScanPorts asks
// for its timeout only after a good starting port.
struct BadWholeNumber
{
    const char *entry;
    std::vector<std::optional<QString>> answers;
    int promptsShown;
    QString message;
};

TEST_F(Form1Test, ABadWholeNumberIsExplainedAndCallsNothing)
{
    // An empty answer and a cancelled prompt get the same message. This is stricter than GetTrack,
    // which takes a cancelled prompt as 0: here "2 s" is refused although it starts with a number.
    const BadWholeNumber table[] = {
        {"Wait", {QString()}, 1, "No number was entered. Wait was not called."},
        {"Wait", {std::nullopt}, 1, "No number was entered. Wait was not called."},
        {"Wait", {QString("two")}, 1, "\"two\" is not a number. Wait was not called."},
        {"Wait", {QString("2 s")}, 1, "\"2 s\" is not a number. Wait was not called."},
        {"Wait",
         {QString("40000")},
         1,
         "\"40000\" is outside the range -32768 to 32767. Wait was not called."},
        {"ScanPorts", {std::nullopt}, 1, "No number was entered. ScanPorts was not called."},
        {"ScanPorts",
         {QString("1"), QString("x")},
         2,
         "\"x\" is not a number. ScanPorts was not called."},
        {"ScanPorts",
         {QString("1"), QString("-32769")},
         2,
         "\"-32769\" is outside the range -32768 to 32767. ScanPorts was not called."},
    };
    for (const BadWholeNumber &row : table) {
        // Several rows share an entry, so the expected message is used to name the row in a
        // failure.
        SCOPED_TRACE(row.message.toStdString());
        window.dialogs.prompts.clear();
        // Messages from the previous row must go, since exactly one is expected for this row.
        window.dialogs.messages.clear();
        window.dialogs.answers.assign(row.answers.begin(), row.answers.end());
        window.responseBox()->setPlainText("before");
        window.choose("cbxMethods", row.entry);
        EXPECT_EQ(window.dialogs.prompts.size(), row.promptsShown);
        ASSERT_EQ(window.dialogs.messages.size(), 1);
        EXPECT_EQ(window.dialogs.messages[0].text, row.message);
        EXPECT_EQ(window.dialogs.messages[0].title, "Tessaly");
        // The marker is still there, so the method was not called and its result was not shown.
        EXPECT_EQ(window.response(), "before");
    }
    // Nothing was opened on the way.
    EXPECT_TRUE(window.changes.isEmpty()) << window.changes.join(',').toStdString();
}

TEST(Form1WithItsControl, ComesWhicheverCopyOfTheLibraryIsRegistered)
{
    // The window runs the build folder's library; a registration of another copy (the
    // installed one, another build) or of a file that is gone does not keep its control away.
    velorin::testing::DefaultPortsFolder ports;
    QTemporaryDir folder;
    const QString copy = folder.filePath("libvelorin.so.50");
    ASSERT_TRUE(QFile::copy(VELORIN_BIN_DIR "/libvelorin.so.50", copy));
    const QString registry = folder.filePath("classes.ini");
    // The first round registers a real second copy of the library, the second a path where no file
    // exists. The window must get its control in both.
    for (const QString &library : {copy, QStringLiteral("/nonexistent/libvelorin.so.50")}) {
        SCOPED_TRACE(library.toStdString());
        QFile file(registry);
        // Truncating makes the second round replace the first registration instead of adding to
        // it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The program name leads to a class identifier, whose own section names the library. Both
        // sections are needed to describe a complete registration.
        file.write("[Velorin.ctlVelorin]\nCLSID={B5B3B02D-BE03-4402-9471-A78083E53B80}\n\n"
                   "[{B5B3B02D-BE03-4402-9471-A78083E53B80}]\nProgID=Velorin.ctlVelorin\nLibrary="
                   + QFile::encodeName(library) + "\n");
        file.close();
        // Held in an optional so that the choice of registry can be ended by hand, before the end
        // of the scope.
        std::optional<velorin::testing::ScopedUserFolders> registryChoice;
        registryChoice.emplace().setClassRegistryFile(registry);
        TessalyWindow window;
        // The window has been created by now, so the override has done its work and the usual
        // registry choice comes back before the checks.
        registryChoice.reset();
        EXPECT_NE(window.form->ctlVelorin1(), nullptr) << window.form->controlError().toStdString();
    }
}

TEST(Form1WithoutItsControl, SaysWhyAtEveryActionAndNeverCrashes)
{
    // A class that is not registered, in a registry of the test's own.
    velorin::testing::DefaultPortsFolder ports;
    QTemporaryDir folder;
    // Only the path is chosen; the file itself is never written. The registry is thus empty, and
    // the lookup of the class has to fail.
    const QString registry = folder.filePath("classes.ini");
    std::optional<velorin::testing::ScopedUserFolders> registryChoice;
    registryChoice.emplace().setClassRegistryFile(registry);
    TessalyWindow window(QStringLiteral("Velorin.Missing"));
    registryChoice.reset();

    ASSERT_EQ(window.form->ctlVelorin1(), nullptr);
    const QString why = window.form->controlError();
    // The text names the class, the error number and the registry that was searched, so it changes
    // with the temporary folder and is put together here.
    EXPECT_EQ(why,
              "The reader control Velorin.Missing could not be created. Error 429: Cannot create "
              "Velorin.Missing: the class is not registered in "
                  + registry);

    // Four different ways into the control: the port button, a send, a property and a method. Each
    // gives the same explanation once, and GetTrack gives it before asking for a track number.
    window.click("btnStartStop");
    window.click("Command1");
    window.choose("cbxProp", "DeviceOpen");
    window.choose("cbxMethods", "GetTrack");
    EXPECT_EQ(window.dialogs.messageTexts(), QStringList({why, why, why, why}));
    EXPECT_TRUE(window.dialogs.prompts.isEmpty());
    EXPECT_TRUE(window.form->close());
    // Closing the window without a control adds no fifth message.
    EXPECT_EQ(window.dialogs.messages.size(), 4);
}

} // namespace
