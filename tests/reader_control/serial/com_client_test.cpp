/*
 * Drives the serial component against pseudo-terminals and checks its settings, data flow, events,
 * lock files and behaviour when the link is lost. The fixture builds a ports folder, a map over it
 * and a client over the map; a COM number is linked to a pty's slave path, the port is opened, and
 * the test then plays the device at the pty's other end. Events reach the recorded list of codes
 * from the event loop, so tests either wait with waitUntil or deliberately hold the loop still to
 * look at a state before the port has been told. Refusals are exceptions, which a helper turns
 * into a number and a text that can be compared. Some tests fork a second process to hold, or
 * fight over, the port's lock.
 */
#include <support/pty.h>
#include <support/scoped_user_folders.h>

#include "serial/com_client_p.h"
#include "serial/terminal_device_p.h"
#include "serial/uucp_lock_p.h"

#include <velorin/com_client.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace velorin;
using namespace velorin::testing;

namespace {

// The error a call raises: its number (0 for none) and text.
struct Outcome
{
    qint32 number = 0;
    QString text;
};

Outcome outcomeOf(const std::function<void()> &call)
{
    // A call that returns normally gives number 0 and a null text. Just RuntimeError is turned
    // into an outcome; an exception of another type passes through and fails the test where it was
    // thrown.
    try {
        call();
        return {};
    } catch (const RuntimeError &e) {
        return {e.number(), e.description()};
    }
}

// Bytes the driver holds at the device's end that nobody has read yet.
qint64 heldByDriver(const Pty &device)
{
    // FIONREAD counts the bytes without taking them, so asking does not disturb what the port will
    // read later. A failing ioctl counts as nothing held.
    int count = 0;
    return ::ioctl(device.slaveFd(), FIONREAD, &count) == 0 ? count : 0;
}

// Waits, without processing events, until the driver holds count bytes; how many it holds.
qint64 waitUntilDriverHolds(const Pty &device, qint64 count)
{
    // Sleeping instead of running the event loop keeps the port uninformed while the bytes arrive.
    // After five seconds the wait gives up and returns the smaller count, so a caller that depends
    // on the bytes has to compare the result.
    const QDeadlineTimer deadline(5000);
    while (heldByDriver(device) < count && !deadline.hasExpired())
        QThread::msleep(1);
    return heldByDriver(device);
}

// Watches a path for opens (IN_OPEN) from the moment it is made.
class OpenWatch
{
public:
    // Non-blocking, so that asking for opens returns at once when there were none instead of
    // waiting for one.
    explicit OpenWatch(const QString &path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // The path has to exist already. A symbolic link is followed, so a watch on a link reports
        // opens of what it points to.
        m_watching = m_fd >= 0
            && ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN) >= 0;
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // To be checked before trusting a negative answer: without a working watch sawOpen also
    // returns false, and a test for "not opened" would pass without having looked.
    bool isWatching() const { return m_watching; }
    bool sawOpen() const
    {
        // Reading consumes the queued events, so a second call reports just the opens since the
        // first.
        char events[4096];
        return ::read(m_fd, events, sizeof events) > 0;
    }

private:
    int m_fd;
    bool m_watching = false;
};

QString userName(uid_t uid)
{
    // An id without an account has no entry, and its number is given as text instead.
    const passwd *user = ::getpwuid(uid);
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(uid);
}

QByteArray allByteValues()
{
    // Contains the bytes a terminal treats specially outside raw mode, such as 0x03, 0x0D, 0x11
    // and 0x13, so a link that echoes, translates or swallows any of them is caught by a plain
    // comparison.
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

// A component on a ports folder of its own, with the events it raised recorded by code.
class ComClientTest : public ::testing::Test
{
protected:
    ComClientTest() : map(folder.path(), false), client(&map)
    {
        // The code is read while the event is being raised, so the list keeps the codes in the
        // order the events came.
        QObject::connect(&client, &ComClient::SerialActivity,
                         [this] { codes.append(client.EventCode()); });
    }

    // A failed assertion here leaves this helper only; the calling test goes on with a closed port
    // and reports further failures. Calling it again with the same number points that number at
    // the new device.
    void openOn(qint32 number, const Pty &device)
    {
        ASSERT_TRUE(device.isValid());
        ASSERT_TRUE(folder.link(number, device.slavePath()));
        client.setPortName(QStringLiteral("COM%1").arg(number));
        client.setIsOpen(true);
        ASSERT_TRUE(client.IsOpen());
    }

    // Order matters: the map is built from the folder's path and the client from the map's
    // address, so each must exist before the next. Destruction runs backwards, so the client goes
    // while its map, folder and pty are still there.
    Pty pty;
    PortsFolder folder;
    PortMap map;
    ComClient client;
    QList<qint32> codes;
};

// Other tests lean on these defaults: refused port names must leave "COM1" in place, and refused
// line settings "9600,n,8,1".
TEST_F(ComClientTest, StartsClosedOnCom1WithDefaults)
{
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.PortName(), "COM1");
    EXPECT_EQ(client.LineSettings(), "9600,n,8,1");
    EXPECT_EQ(client.ReceiveThreshold(), 1);
    EXPECT_EQ(client.InputCount(), 0);
}

TEST_F(ComClientTest, WritesEveryByteValueUnchanged)
{
    openOn(41, pty);
    // Latin-1 maps byte n to character n for 0 to 255, so each character must go out as exactly
    // one byte of the same value; any other encoding would lengthen or change the upper half.
    client.WriteOutput(QString::fromLatin1(allByteValues()));
    EXPECT_EQ(pty.read(256), allByteValues());
}

TEST_F(ComClientTest, WriteThenCloseLosesNothing)
{
    openOn(41, pty);
    // 7 bytes 300 times make 2100. The close follows the write with no event loop in between, so
    // bytes not yet handed over at that moment must still reach the device afterwards.
    const QByteArray command = QByteArray("000103\r").repeated(300);
    client.WriteOutput(QString::fromLatin1(command));
    client.setIsOpen(false);
    EXPECT_EQ(pty.read(command.size()), command);
}

TEST_F(ComClientTest, AStalledLinkBlocksNeitherWritesNorTheCloseNorAnotherPort)
{
    // The device takes nothing more (its side reads nothing): what it does not take waits in
    // the component, and the thread goes on serving another port.
    openOn(41, pty);
    Pty second;
    ComClient other(&map);
    QList<qint32> otherCodes;
    QObject::connect(&other, &ComClient::SerialActivity,
                     [&] { otherCodes.append(other.EventCode()); });
    // The second port gets its own pty and number on the same map, so the two components share the
    // thread and the map but not the device.
    ASSERT_TRUE(folder.link(42, second.slavePath()));
    other.setPortName(QStringLiteral("COM42"));
    other.setIsOpen(true);

    // One write is 7 × 20000 = 140000 bytes. The second write comes while the first is still
    // waiting, so the 280000 bytes read at the end also show that a later write is added to the
    // backlog and does not replace it.
    const QByteArray command = QByteArray("000103\r").repeated(20000); // more than a pty holds
    QElapsedTimer took;
    took.start();
    client.WriteOutput(QString::fromLatin1(command));
    client.WriteOutput(QString::fromLatin1(command));
    EXPECT_LT(took.elapsed(), 500) << "a write waited for the device";

    ASSERT_TRUE(second.write("SWIPE\r"));
    took.restart();
    // "SWIPE\r" is six characters. They can be counted only if the thread is free to serve the
    // second port while the first still has its backlog.
    ASSERT_TRUE(waitUntil([&] { return other.InputCount() == 6; }));
    EXPECT_LT(took.elapsed(), 500) << "the other port was served late";

    took.restart();
    client.setIsOpen(false);
    EXPECT_LT(took.elapsed(), 500) << "the close waited for the device";
    EXPECT_FALSE(client.IsOpen());

    // The device takes up again: what was owed still reaches it.
    EXPECT_EQ(pty.read(2 * command.size()), command + command);
}

TEST_F(ComClientTest, AClosedPortLeavesTheTerminalToOthers)
{
    // Exclusive while open; after the close, another user's program may open it, even while
    // some other program (here the pty's own end) keeps it open.
    const auto exclusive = [&] {
        // The exclusive flag belongs to the terminal and not to one descriptor, so the test's own
        // descriptor shows what the client set. A failing ioctl reads as not exclusive.
        int flag = -1;
        return ::ioctl(pty.slaveFd(), TIOCGEXCL, &flag) == 0 && flag != 0;
    };
    // First a close with nothing outstanding, then one with 262144 characters written, so that
    // both ways of letting the terminal go are covered.
    for (const qsizetype owed : {qsizetype(0), qsizetype(1) << 18}) {
        SCOPED_TRACE(owed == 0 ? "all taken" : "the device still owed output");
        openOn(41, pty);
        EXPECT_TRUE(exclusive());
        client.WriteOutput(QString(owed, u'x'));
        client.setIsOpen(false);
        EXPECT_EQ(pty.read(owed).size(), owed);
        // Waited for instead of checked at once: with output outstanding the terminal may be let
        // go some time after the close, once the device has taken what it was owed.
        EXPECT_TRUE(waitUntil([&] { return !exclusive(); }));
    }
}

TEST_F(ComClientTest, APortClosedOnAStalledLinkOpensAgainAtOnce)
{
    openOn(41, pty);
    // 1048576 bytes that nobody reads, so the close leaves output outstanding and the next open
    // meets the component's own unfinished business.
    client.WriteOutput(QString::fromLatin1(QByteArray("x").repeated(1 << 20)));
    client.setIsOpen(false);
    // Its lock is still held for what the device owes; opening again drops that.
    client.setIsOpen(true);
    EXPECT_TRUE(client.IsOpen());
    // The device's output side is still unread here; receiving must work on the reopened port all
    // the same.
    ASSERT_TRUE(pty.write("fresh\r"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 6; }));
}

TEST_F(ComClientTest, RefusedWritesSendNothing)
{
    // The port is still closed, so the write is refused with the port's name in the text, which is
    // how a host with several ports can tell them apart.
    const Outcome closed = outcomeOf([&] { client.WriteOutput(QStringLiteral("0003")); });
    EXPECT_EQ(closed.number, PortNotOpen);
    EXPECT_TRUE(closed.text.contains("COM1")) << closed.text.toStdString();

    openOn(41, pty);
    // The euro sign is beyond 0xFF and does not fit in one byte. It is at index 2, and the message
    // counts from 1, hence position 3.
    const Outcome wide = outcomeOf([&] { client.WriteOutput(QStringLiteral("ab\u20ACc")); });
    EXPECT_EQ(wide.number, InvalidProcedureCall);
    EXPECT_TRUE(wide.text.contains("position 3")) << wide.text.toStdString();
    client.WriteOutput(QStringLiteral("z"));
    // Two bytes are asked for although one is expected: had the refused write let "ab" out before
    // it met the euro sign, the result would begin with those letters instead of being just "z".
    EXPECT_EQ(pty.read(2, 500), "z");
}

TEST_F(ComClientTest, ReceivedBytesRaiseDataEventsAndReadBackAsCharacters)
{
    openOn(41, pty);
    QString received;
    // The 256 bytes may come in several pieces with an event for each, so the handler gathers them
    // and the test compares the sum.
    QObject::connect(&client, &ComClient::SerialActivity, [&] {
        if (client.EventCode() == ComClient::BytesArrived)
            received += client.ReadInput();
    });
    ASSERT_TRUE(pty.write(allByteValues()));
    // At least 256, so that surplus characters end the wait and then fail the comparison instead
    // of running into the time limit.
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 256; }));
    EXPECT_EQ(received, QString::fromLatin1(allByteValues()));
    EXPECT_FALSE(codes.isEmpty());
    EXPECT_TRUE(std::all_of(codes.begin(), codes.end(),
                            [](qint32 c) { return c == ComClient::BytesArrived; }));
    EXPECT_EQ(client.InputCount(), 0);
}

TEST_F(ComClientTest, ThresholdZeroHoldsEventsUntilItIsRaisedAgain)
{
    openOn(41, pty);
    // Zero turns the data events off but not the reception: the three characters are still counted
    // below while no code is recorded.
    client.setReceiveThreshold(0);
    ASSERT_TRUE(pty.write("abc"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 3; }));
    processEventsFor(50);
    EXPECT_TRUE(codes.isEmpty());

    // Raised from the event loop, never from inside the call that made it due.
    client.setReceiveThreshold(1);
    // Three characters already meet the new threshold of 1, yet nothing may be raised before the
    // loop runs; a host would otherwise be called back in the middle of its own property
    // assignment.
    EXPECT_TRUE(codes.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !codes.isEmpty(); }));
    EXPECT_EQ(codes, QList<qint32>{ComClient::BytesArrived});
    EXPECT_EQ(client.ReadInput(), "abc");
}

TEST_F(ComClientTest, WhatNobodyTakesPilesUpWholeAndInOrder)
{
    // Far more than one read takes, so the buffer grows read after read; afterwards it starts
    // empty again.
    openOn(41, pty);
    client.setReceiveThreshold(0);
    // 256 × 1024 = 262144 bytes. Because the pattern runs through the byte values in order, a
    // piece lost, doubled or put in the wrong place spoils the comparison.
    const QByteArray pile = allByteValues().repeated(1024);
    ASSERT_TRUE(pty.write(pile));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == pile.size(); }));
    EXPECT_EQ(client.takeInput(), pile);

    // Reception must go on normally after the large buffer was handed over, with a count that
    // starts from zero: four, not 262148.
    ASSERT_TRUE(pty.write("next"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 4; }));
    EXPECT_EQ(client.ReadInput(), "next");
}

TEST_F(ComClientTest, AnEventDueWhenAQueuedCallStartsALoopIsRaisedInsideThatLoop)
{
    // Hosts serve requests from queued calls and run event loops there (a wait, a dialog): an
    // event that was already due must reach them inside that loop, under either dispatcher.
    openOn(41, pty);
    client.setReceiveThreshold(0);
    ASSERT_TRUE(pty.write("abc"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 3; }));
    bool raisedInside = false;
    bool ran = false;
    QMetaObject::invokeMethod(
        &client,
        [&] {
            // The event became due after this call was queued, so it is still outstanding when the
            // nested wait starts. If raising it needed the outer pass of the loop to finish first,
            // this wait would run out after five seconds and stay false.
            raisedInside = waitUntil([&] { return !codes.isEmpty(); }, 5000);
            ran = true;
        },
        Qt::QueuedConnection);
    client.setReceiveThreshold(1); // due from now on, after the call was queued
    // The outer wait starts the loop that runs the queued call. It watches the call's end and not
    // the codes, so the nested wait has its result before that is examined.
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(raisedInside);
    EXPECT_EQ(client.ReadInput(), "abc");
}

TEST_F(ComClientTest, WhatArrivesWhileAHandlerRunsAnEventLoopIsRaisedInsideIt)
{
    // The first event's handler runs an event loop of its own, as a wait or a dialog does, and
    // the device sends more meanwhile: that must reach the handler's loop, whether the loop
    // sleeps until something happens or only polls.
    for (const bool sleeping : {true, false}) {
        SCOPED_TRACE(sleeping ? "a loop that sleeps" : "a loop that polls");
        Pty device;
        openOn(41, device);
        QString received;
        bool nestedSawMore = false;
        // The nested loop re-enters this same handler. The depth makes the inner run just collect
        // and return; without it the handler could start loop within loop.
        int depth = 0;
        const auto connection = QObject::connect(&client, &ComClient::SerialActivity, [&] {
            // Traced: the first event gives "first" at depth 0, so the device sends "second" and a
            // nested loop starts. The inner run appends it and returns at depth 1, the nested
            // condition becomes true and the depth drops back to 0. Should "first" come in pieces,
            // no loop starts until it is complete.
            received += client.ReadInput();
            if (depth > 0 || received != QLatin1String("first"))
                return;
            ++depth;
            EXPECT_TRUE(device.write("second"));
            const auto more = [&] { return received.endsWith(QLatin1String("second")); };
            if (sleeping) {
                nestedSawMore = waitUntil(more, 5000);
            } else {
                // Polling with processEvents does not sleep for new activity, so the port must
                // also be noticed by a pass that merely looks.
                const QDeadlineTimer deadline(5000);
                while (!more() && !deadline.hasExpired())
                    QCoreApplication::processEvents();
                nestedSawMore = more();
            }
            --depth;
        });
        ASSERT_TRUE(device.write("first"));
        // 5 + 6 = 11 characters, and depth 0 so that the outer handler has really returned before
        // its result is read.
        ASSERT_TRUE(waitUntil([&] { return depth == 0 && received.size() >= 11; }));
        EXPECT_TRUE(nestedSawMore);
        EXPECT_EQ(received, "firstsecond");
        // The handler captures variables of this pass by reference; left connected, it would run
        // in the next pass on objects that no longer exist.
        QObject::disconnect(connection);
        client.setIsOpen(false);
    }
}

TEST_F(ComClientTest, InputCountIncludesWhatTheDriverHolds)
{
    // Bytes still in the driver have arrived: a sender that asks before its command goes out
    // must see them, whether or not the port has been told yet.
    openOn(41, pty);
    ASSERT_TRUE(pty.write("early\r"));
    // No event is processed meanwhile, so the port has not been told of them.
    ASSERT_EQ(waitUntilDriverHolds(pty, 6), 6);
    EXPECT_EQ(client.InputCount(), 6);
    EXPECT_EQ(client.ReadInput(), "early\r");
}

TEST_F(ComClientTest, WritingInputCountZeroDiscardsWaitingCharacters)
{
    openOn(41, pty);
    client.setReceiveThreshold(0);
    ASSERT_TRUE(pty.write("stale"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 5; }));
    // Zero is the one value accepted, and it means "discard"; the 3 tried below is refused because
    // a count cannot be made up. Characters that come afterwards are received as usual.
    client.setInputCount(0);
    EXPECT_EQ(client.InputCount(), 0);
    EXPECT_EQ(client.ReadInput(), "");

    EXPECT_EQ(outcomeOf([&] { client.setInputCount(3); }).number, InvalidPropertyValue);
    ASSERT_TRUE(pty.write("fresh"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 5; }));
    EXPECT_EQ(client.ReadInput(), "fresh");
}

// --- line settings ---

TEST_F(ComClientTest, UnusableLineSettingsAreRefusedAndTheOldOnesStay)
{
    // Row by row: a wrong number of parts; a rate that is zero, negative, written with letters or,
    // at 99999999999, beyond 32 bits; an unknown or doubled parity letter and data bits outside 5
    // to 8; stop bits that are not offered, where 1.5 fails because it goes with 5 data bits only.
    const char *refused[] = {
        "",           "9600",         "9600,N,8",   "9600,N,8,1,0",
        "0,N,8,1",    "-9600,N,8,1",  "96OO,N,8,1", "99999999999,N,8,1",
        "9600,X,8,1", "9600,NN,8,1",  "9600,N,4,1", "9600,N,9,1",
        "9600,N,8,3", "9600,N,8,1.5", "9600,N,8,0",
    };
    // The closed pass comes first since the port is opened once and then stays open. Both states
    // must refuse the same texts and keep the old setting, so nothing may be stored before the
    // text has been checked.
    for (const bool open : {false, true}) {
        if (open)
            openOn(41, pty);
        for (const char *text : refused) {
            const Outcome outcome =
                outcomeOf([&] { client.setLineSettings(QString::fromLatin1(text)); });
            EXPECT_EQ(outcome.number, InvalidPropertyValue) << text;
            EXPECT_TRUE(outcome.text.contains(QString::fromLatin1(text)))
                << outcome.text.toStdString();
            EXPECT_EQ(client.LineSettings(), "9600,n,8,1") << text;
        }
    }
}

TEST(LineSettingsText, TakesEachPartInItsUsualSpellings)
{
    struct Row
    {
        const char *text;
        qint32 baud;
        QSerialPort::Parity parity;
        QSerialPort::DataBits data;
        QSerialPort::StopBits stop;
    };
    // Covers parity letters in both cases, blanks around the parts, and a rate outside the usual
    // series. A number is taken as it stands, so 250000 is no error at this stage; whether a
    // device can run it is found out when it is applied.
    const Row rows[] = {
        {"9600,N,8,1", 9600, QSerialPort::NoParity, QSerialPort::Data8, QSerialPort::OneStop},
        {"9600,n,8,1", 9600, QSerialPort::NoParity, QSerialPort::Data8, QSerialPort::OneStop},
        {"19200,e,7,1", 19200, QSerialPort::EvenParity, QSerialPort::Data7, QSerialPort::OneStop},
        {"115200,O,8,2", 115200, QSerialPort::OddParity, QSerialPort::Data8, QSerialPort::TwoStop},
        {"4800,M,7,1", 4800, QSerialPort::MarkParity, QSerialPort::Data7, QSerialPort::OneStop},
        {"2400,s,6,2", 2400, QSerialPort::SpaceParity, QSerialPort::Data6, QSerialPort::TwoStop},
        // With 5-bit characters a UART's two-stop-bit setting is 1.5 stop bits.
        {"1200,N,5,1.5", 1200, QSerialPort::NoParity, QSerialPort::Data5, QSerialPort::TwoStop},
        {"250000,N,8,1", 250000, QSerialPort::NoParity, QSerialPort::Data8, QSerialPort::OneStop},
        {" 38400 , N , 8 , 1 ", 38400, QSerialPort::NoParity, QSerialPort::Data8,
         QSerialPort::OneStop},
    };
    for (const Row &row : rows) {
        QString why;
        // An empty result means refused, with the reason in the text; the reason is printed here
        // only when a row that should parse does not.
        const std::optional<SerialLineSettings> parsed =
            parseLineSettings(QString::fromLatin1(row.text), &why);
        ASSERT_TRUE(parsed) << row.text << ": " << why.toStdString();
        EXPECT_EQ(parsed->baudRate, row.baud) << row.text;
        EXPECT_EQ(parsed->parity, row.parity) << row.text;
        EXPECT_EQ(parsed->dataBits, row.data) << row.text;
        EXPECT_EQ(parsed->stopBits, row.stop) << row.text;
    }
}

TEST_F(ComClientTest, LineSettingsReachTheDeviceAtOpenAndWhileOpen)
{
    struct Row
    {
        const char *text;
        speed_t speed;
        bool twoStopBits;
    };
    // What a pty can take: any rate, 8 data bits, no parity.
    const Row rows[] = {
        {"9600,N,8,1", B9600, false},
        {"115200,n,8,2", B115200, true},
        {"2400,N,8,1", B2400, false},
    };
    // Terminal settings belong to the terminal and not to one descriptor, so reading them through
    // the test's own descriptor shows what the client has set.
    auto check = [&](const Row &row) {
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.slaveFd(), &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), row.speed) << row.text;
        EXPECT_EQ(bool(tio.c_cflag & CSTOPB), row.twoStopBits) << row.text;
    };
    for (const Row &row : rows) {
        // Closed first, so that the setting is merely stored and can reach the device only through
        // the open that follows.
        client.setIsOpen(false);
        client.setLineSettings(QString::fromLatin1(row.text));
        EXPECT_EQ(client.LineSettings(), QString::fromLatin1(row.text));
        openOn(41, pty);
        check(row);
    }
    // The port is still open from the last row above, so here each assignment itself has to change
    // the device.
    for (const Row &row : rows) {
        client.setLineSettings(QString::fromLatin1(row.text));
        check(row);
    }

    // There is no termios speed constant for 250000 to compare with, so a write that gets through
    // shows that the port still works at that rate.
    client.setLineSettings(QStringLiteral("250000,N,8,1"));
    client.WriteOutput(QStringLiteral("ok"));
    EXPECT_EQ(pty.read(2), "ok");
}

TEST_F(ComClientTest, SettingsTheDeviceCannotTakeFailTheOpenOrLeaveTheOldOnes)
{
    // A pty keeps 8 data bits and no parity whatever it is asked.
    const char *refused[] = {"19200,E,7,1", "2400,E,8,2", "9600,N,7,1", "1200,N,5,1.5"};
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    client.setPortName(QStringLiteral("COM41"));
    for (const char *text : refused) {
        // The text is well formed, so a closed port accepts it; that the device cannot follow
        // comes out at the open, which has to leave the port closed.
        client.setLineSettings(QString::fromLatin1(text));
        const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
        EXPECT_EQ(outcome.number, InvalidPropertyValue) << text;
        EXPECT_TRUE(outcome.text.contains(pty.slavePath())) << outcome.text.toStdString();
        EXPECT_FALSE(client.IsOpen()) << text;
    }

    // 4800 appears in none of the refused rows. A change that set the speed before failing on
    // parity or data bits, without undoing it, would therefore show in the speed check below.
    client.setLineSettings(QStringLiteral("4800,N,8,1"));
    client.setIsOpen(true);
    for (const char *text : refused) {
        EXPECT_EQ(outcomeOf([&] { client.setLineSettings(QString::fromLatin1(text)); }).number,
                  InvalidPropertyValue)
            << text;
        EXPECT_EQ(client.LineSettings(), "4800,N,8,1");
        termios tio{};
        ASSERT_EQ(::tcgetattr(pty.slaveFd(), &tio), 0);
        EXPECT_EQ(::cfgetospeed(&tio), speed_t(B4800)) << text;
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB), tcflag_t(CS8)) << text;
    }
    EXPECT_TRUE(client.IsOpen());
}

// --- port names and open failures ---

TEST_F(ComClientTest, PortNamesOtherThanComNumberAreRefused)
{
    // The range runs to 32767: COM0 lies below it and COM32768 just above, while a later test has
    // COM32000 accepted as a name. Blanks before the number and device paths are refused as well.
    for (const char *name : {"LPT1", "COM0", "COM32768", "COM", "COM 5", "/dev/ttyS0", ""}) {
        const Outcome outcome = outcomeOf([&] { client.setPortName(QString::fromLatin1(name)); });
        EXPECT_EQ(outcome.number, InvalidPortNumber) << name;
        EXPECT_EQ(client.PortName(), "COM1") << name;
    }
}

TEST_F(ComClientTest, NamesResolveInEitherCaseAndReadBackAsWritten)
{
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    client.setPortName(QStringLiteral("com41"));
    client.setIsOpen(true);
    EXPECT_TRUE(client.IsOpen());
    EXPECT_EQ(client.PortName(), "com41");
    EXPECT_EQ(client.devicePath(), pty.slavePath());

    // The same port in another spelling keeps it open; another port closes it.
    client.setPortName(QStringLiteral("COM41"));
    EXPECT_TRUE(client.IsOpen());
    // COM42 has no link in this folder. Naming a port does not look it up; that happens at the
    // open, so the new name is kept although the old port is closed.
    client.setPortName(QStringLiteral("COM42"));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.PortName(), "COM42");
}

TEST_F(ComClientTest, FailedOpensNameTheCause)
{
    // Three different causes: a link whose target does not exist, a link to an ordinary file, and,
    // for COM32000, no link at all. The first and the last share an error number, so the texts
    // have to tell them apart.
    const QString missing = folder.path() + QStringLiteral("/no-such-device");
    ASSERT_TRUE(folder.link(43, missing));
    QFile notATerminal(folder.path() + QStringLiteral("/plain-file"));
    ASSERT_TRUE(notATerminal.open(QIODevice::WriteOnly));
    notATerminal.close();
    ASSERT_TRUE(folder.link(44, notATerminal.fileName()));

    struct Row
    {
        const char *port;
        qint32 number;
        QStringList mentions;
    };
    const Row rows[] = {
        {"COM32000", InvalidPortNumber, {"COM32000 is not mapped", folder.path()}},
        {"COM43", InvalidPortNumber, {"no such device", missing}},
        {"COM44", DeviceUnavailable, {"COM44", notATerminal.fileName()}},
    };
    for (const Row &row : rows) {
        client.setPortName(QString::fromLatin1(row.port));
        const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
        EXPECT_EQ(outcome.number, row.number) << row.port << ": " << outcome.text.toStdString();
        for (const QString &part : row.mentions)
            EXPECT_TRUE(outcome.text.contains(part)) << outcome.text.toStdString();
        EXPECT_FALSE(client.IsOpen());
    }
}

TEST_F(ComClientTest, PermissionDeniedSaysWhatWouldHelp)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    // Mode 0 denies the owner too. The pty's own descriptors were opened earlier and are not
    // affected, so just the client's new open fails.
    ASSERT_EQ(::chmod(pty.slavePath().toLocal8Bit().constData(), 0), 0);
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    client.setPortName(QStringLiteral("COM41"));
    const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
    EXPECT_EQ(outcome.number, PathFileAccessError);
    EXPECT_TRUE(outcome.text.contains("permission denied")) << outcome.text.toStdString();
    // Mode 0000: no group helps, so none is named.
    EXPECT_TRUE(outcome.text.contains("grants its group no read and write access"))
        << outcome.text.toStdString();
    EXPECT_FALSE(outcome.text.contains("usermod")) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains(pty.slavePath())) << outcome.text.toStdString();
    EXPECT_FALSE(client.IsOpen());
}

TEST(AccessAdvice, NamesAGroupOnlyWhenJoiningItWouldHelp)
{
    struct Row
    {
        const char *group;
        quint32 groupId;
        quint32 mode;
        const char *advice; // the part that must be there
    };
    // Joining a group helps if the group may both read and write and is not the superuser's. Thus
    // 0640 and 0620 fail for half a permission, 0600 for none, and 0660 with group 0 because that
    // group is not one to hand out.
    const Row rows[] = {
        {"dialout", 20, 0660, "the user needs to be in the dialout group"},
        {"dialout", 20, 0666, "sudo usermod -aG dialout $USER"},
        {"root", 0, 0600, "it grants its group no read and write access"},
        {"root", 0, 0660, "only the superuser's group may read and write it"},
        {"dialout", 20, 0640, "it grants its group no read and write access"},
        {"tty", 5, 0620, "it grants its group no read and write access"},
    };
    for (const Row &row : rows) {
        // Printed in decimal when a row fails: mode 0660 appears as 432.
        SCOPED_TRACE(row.mode);
        const DeviceOwnership ownership{QStringLiteral("root"), QString::fromLatin1(row.group),
                                        row.groupId, row.mode};
        const QString advice = accessAdvice(QStringLiteral("/dev/rfcomm0"), ownership);
        EXPECT_TRUE(advice.contains(QLatin1String(row.advice))) << advice.toStdString();
        const bool namesGroup = advice.contains(QLatin1String("usermod"));
        // 060 is the group's read and write bits together. The comparison with 060 matters: 0640 &
        // 060 is 040, which is not zero but not enough.
        EXPECT_EQ(namesGroup, (row.mode & 060) == 060 && row.groupId != 0) << advice.toStdString();
        // Without a useful group the advice must state owner, group and octal mode, such as
        // "root:root with mode 0600", and give a rule that matches the device by its kernel name.
        if (!namesGroup) {
            EXPECT_TRUE(
                advice.contains(QStringLiteral("/dev/rfcomm0 belongs to root:%1 with mode 0%2")
                                    .arg(QLatin1String(row.group))
                                    .arg(row.mode, 0, 8)))
                << advice.toStdString();
            EXPECT_TRUE(advice.contains(QLatin1String("KERNEL==\"rfcomm0\"")))
                << advice.toStdString();
        }
    }
}

TEST_F(ComClientTest, OnlyTerminalsAreOpenedAndAllElseIsLeftUntouched)
{
    const QString file = folder.path() + QStringLiteral("/secret");
    QFile secret(file);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    const QString fifo = folder.path() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString subfolder =
        folder.path() + QStringLiteral("/sub"); // not the listed folder itself
    ASSERT_EQ(::mkdir(QFile::encodeName(subfolder).constData(), 0700), 0);

    struct Row
    {
        QString target;
        const char *reason;
        // Set for the paths made by this test, which nobody else touches. The shared nodes under
        // /dev may be opened by any process at any time, so an open seen there would prove
        // nothing.
        bool watch; // nothing may open it at all
    };
    const Row rows[] = {
        {file, "it is a regular file, not a serial device", true},
        {fifo, "it is a FIFO, not a serial device", true},
        {subfolder, "it is a folder, not a serial device", true},
        {QStringLiteral("/dev/null"), "it is a character device that is not a terminal", false},
        {QStringLiteral("/dev/ptmx"), "pseudo-terminal multiplexer", false},
        {QStringLiteral("/dev/tty"), "controlling terminal", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        ASSERT_TRUE(folder.link(45, row.target));
        // One watch per row: removing a watch queues an event of its own.
        const int notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(notify, 0);
        const bool watched = row.watch
            && ::inotify_add_watch(notify, QFile::encodeName(row.target).constData(), IN_OPEN) >= 0;
        ASSERT_EQ(watched, row.watch);
        client.setPortName(QStringLiteral("COM45"));
        const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
        EXPECT_EQ(outcome.number, DeviceUnavailable) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(QLatin1String(row.reason))) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(QLatin1String("COM45: cannot open ") + row.target))
            << outcome.text.toStdString();
        EXPECT_FALSE(client.IsOpen());
        // With no event queued the non-blocking read returns -1. In rows without a watch nothing
        // can be queued, so the check holds there by itself.
        char events[4096];
        EXPECT_LT(::read(notify, events, sizeof events), 0) << "it was opened";
        ::close(notify);
    }

    // A real terminal still opens.
    openOn(46, pty);
}

TEST_F(ComClientTest, ACharacterDeviceThatIsNoTerminalIsRefusedWithoutBeingOpened)
{
    // A node of our own for /dev/null's number: only this test opens it, so an open shows. Any
    // open would do harm on some devices (a watchdog is armed by it).
    const QString node = folder.path() + QStringLiteral("/null-device");
    // Making a device node usually needs privileges, so the test is skipped, not failed, where the
    // system refuses.
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    ASSERT_TRUE(folder.link(45, node));
    // The watch must be in place before the attempt; an open made earlier would go unseen.
    const OpenWatch watch(node);
    ASSERT_TRUE(watch.isWatching());
    client.setPortName(QStringLiteral("COM45"));
    const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
    EXPECT_EQ(outcome.number, DeviceUnavailable) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains("it is a character device that is not a terminal"))
        << outcome.text.toStdString();
    EXPECT_FALSE(watch.sawOpen()) << "it was opened";

    // A pseudo-terminal, which the kernel lists among its tty drivers only, still opens.
    openOn(46, pty);
}

TEST(TerminalDevice, IsToldByItsNumberFromTheKernelsLists)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("sys/dev/char")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("proc/tty")));
    // The link targets do not exist under the temporary root, so the answer has to come from the
    // text of the link and not from following it.
    const struct
    {
        const char *number;
        const char *target;
    } entries[] = {
        {"4:64", "../../devices/platform/serial8250/tty/ttyS0"},
        {"188:0", "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0"},
        {"216:0", "../../devices/virtual/tty/rfcomm0"},
        {"1:3", "../../devices/virtual/mem/null"},
        {"10:130", "../../devices/virtual/misc/watchdog"},
        {"249:0", "../../devices/virtual/watchdog/watchdog0"},
    };
    for (const auto &entry : entries)
        ASSERT_TRUE(QFile::link(
            QLatin1String(entry.target),
            root.filePath(QStringLiteral("sys/dev/char/") + QLatin1String(entry.number))));
    QFile drivers(root.filePath(QStringLiteral("proc/tty/drivers")));
    ASSERT_TRUE(drivers.open(QIODevice::WriteOnly));
    // The columns used are the major number and the minor number or range. The entry for 4 covers
    // 64 to 111 and the one for 166 just 3, which the rows below probe from both sides.
    drivers.write("/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                  "serial               /dev/ttyS       4 64-111 serial\n"
                  "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                  "acm                  /dev/ttyACM   166       3 serial\n");
    drivers.close();

    struct Row
    {
        unsigned major, minor;
        // Three answers: terminal, not a terminal, and unknown when neither list can be read, so
        // that a caller does not mistake missing information for a no.
        std::optional<bool> terminal;
    };
    // 4:64 is decided by its link. 4:200 has no link and lies outside 64-111, so it is none; 136:7
    // falls within 0-1048575 and is one; 166:3 matches the single number and 166:4 does not; 250:0
    // is in neither list.
    const Row rows[] = {
        {4, 64, true},
        {188, 0, true},
        {216, 0, true},
        {1, 3, false},
        {10, 130, false},
        {249, 0, false},
        // Without a device entry, as pseudo-terminal slaves are: the tty drivers decide.
        {136, 7, true},
        {166, 3, true},
        {166, 4, false},
        {4, 200, false},
        {250, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.major) + ":" + std::to_string(row.minor));
        EXPECT_EQ(isTerminalDevice(makedev(row.major, row.minor), root.path()), row.terminal);
    }
    // Where neither list can be read nothing is known.
    QTemporaryDir empty;
    EXPECT_EQ(isTerminalDevice(makedev(136, 7), empty.path()), std::nullopt);
}

TEST_F(ComClientTest, TheLockIsLookedForWhereQSerialPortPutsIt)
{
    openOn(41, pty);
    // The folder and name are computed by the component's own helpers, then checked against the
    // file that really appears while the port is open and goes with the close. If the two
    // disagreed, locks would be looked for in the wrong place.
    const QString lock =
        uucpLockFolder(pty.slavePath()) + QLatin1Char('/') + uucpLockFileName(pty.slavePath());
    EXPECT_TRUE(QFileInfo(lock).isFile()) << lock.toStdString();
    client.setIsOpen(false);
    EXPECT_FALSE(QFileInfo::exists(lock)) << lock.toStdString();

    EXPECT_EQ(uucpLockFileName(QStringLiteral("/dev/ttyUSB0")), "LCK..ttyUSB0");
    // The part after "/dev/" is used whole with its slash replaced by an underscore, so "pts/3"
    // does not point into a subfolder.
    EXPECT_EQ(uucpLockFileName(QStringLiteral("/dev/pts/3")), "LCK..pts_3");
}

TEST_F(ComClientTest, ALockFileThatIsNoRegularFileRefusesTheOpenWithoutBeingOpened)
{
    // Anybody may make such a file in the lock folder; opening a FIFO there would wait for ever.
    QTemporaryDir locks;
    // Points this one client at a private folder, so that the test can plant files there without
    // touching the system's lock folder.
    ComClientPrivate::get(&client)->lockFolder = locks.path();
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    client.setPortName(QStringLiteral("COM41"));
    const QString lock = locks.filePath(uucpLockFileName(pty.slavePath()));
    const QByteArray lockName = QFile::encodeName(lock);
    const QString elsewhere = locks.filePath(QStringLiteral("elsewhere"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);

    struct Row
    {
        const char *name;
        std::function<int()> make;
        const char *kind;
    };
    const Row rows[] = {
        {"FIFO", [&] { return ::mkfifo(lockName.constData(), 0644); }, "a FIFO"},
        {"link to a FIFO",
         [&] { return ::symlink(QFile::encodeName(elsewhere).constData(), lockName.constData()); },
         "a symbolic link"},
        {"folder", [&] { return ::mkdir(lockName.constData(), 0755); }, "a folder"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.make(), 0) << std::strerror(errno);
        // Made after the object, since a watch needs an existing path. For the symbolic link both
        // watches end up on the FIFO; for the folder and the plain FIFO the first covers the lock
        // itself.
        const OpenWatch watchLock(lock), watchFifo(elsewhere);
        ASSERT_TRUE(watchLock.isWatching() && watchFifo.isWatching());
        const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
        EXPECT_EQ(outcome.number, PortAlreadyOpen) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(lock)) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(QLatin1String(row.kind))) << outcome.text.toStdString();
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("owned by ") + userName(::geteuid())))
            << outcome.text.toStdString();
        EXPECT_FALSE(client.IsOpen());
        EXPECT_FALSE(watchLock.sawOpen() || watchFifo.sawOpen()) << "the lock was opened";
        // Each row has to clear the path, or the next row's creation fails because it exists. A
        // folder needs the recursive removal; a link is removed itself while its FIFO stays for
        // the next watch.
        ASSERT_TRUE(QFileInfo(lock).isDir() ? QDir(lock).removeRecursively() : QFile::remove(lock));
    }

    // A regular file is a lock: of a live process it keeps the port; of one that is gone, or
    // whose number another program has now, it is stale and taken over.
    const QByteArray ourProgram =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toUtf8();
    // The child ends at once and is waited for, because an ended but uncollected child still
    // occupies its number and would look alive.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const struct
    {
        const char *name;
        qint64 pid;
        QByteArray program;
        bool opens;
    } holders[] = {
        {"a live process", qint64(::getpid()), ourProgram, false},
        {"a process that is gone", gone, ourProgram, true},
        {"another program with the number now", qint64(::getpid()), "somebody", true},
    };
    for (const auto &row : holders) {
        SCOPED_TRACE(row.name);
        QFile regular(lock);
        ASSERT_TRUE(regular.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The lock's form is the process number on the first line and the program's name on the
        // second; both are needed to tell the original holder from a later process that was given
        // the same number.
        regular.write(QByteArray::number(row.pid) + '\n' + row.program + '\n');
        regular.close();
        const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
        EXPECT_EQ(client.IsOpen(), row.opens) << outcome.text.toStdString();
        if (!row.opens) {
            EXPECT_EQ(outcome.number, PortAlreadyOpen);
            EXPECT_TRUE(outcome.text.contains(QStringLiteral("names process %1").arg(row.pid)))
                << outcome.text.toStdString();
        }
    }
    client.setIsOpen(false);
    EXPECT_FALSE(QFileInfo::exists(lock)) << "the lock outlived the port";
}

TEST_F(ComClientTest, AnotherUserSwappingTheLockBetweenAFileAndAFifoNeverHoldsAnOpen)
{
    // The lock folder is everyone's: another user may put anything at the lock's path, at any
    // moment. Here one does so as fast as it can while the port is opened and closed.
    QTemporaryDir locks;
    // Writable by everyone with the sticky bit set, the usual mode of a shared folder, so that a
    // process of another user can create files in it.
    ASSERT_EQ(::chmod(QFile::encodeName(locks.path()).constData(), 01777), 0);
    ComClientPrivate::get(&client)->lockFolder = locks.path();
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    client.setPortName(QStringLiteral("COM41"));
    const QByteArray lock = QFile::encodeName(locks.filePath(uucpLockFileName(pty.slavePath())));
    const passwd *nobody = ::getpwnam("nobody");
    // Only the superuser can change to another account. Otherwise the swapping is done under the
    // test's own user, which still exercises the timing.
    const bool asAnotherUser = ::geteuid() == 0 && nobody;

    const pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        // The group is changed first, because after giving up the superuser's id the process may
        // no longer change it.
        if (asAnotherUser && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            ::_exit(2);
        // Each object is prepared under a name of its own and then renamed over the lock. The
        // rename replaces in one step, so the client meets a complete FIFO or a complete file and
        // not one half written.
        const QByteArray fifo = lock + ".fifo", file = lock + ".file";
        // The number is that of a live process, but "swapper" need not be the name of the program
        // running under it, so such a file may count as stale. An open may therefore succeed or be
        // refused depending on the moment, and both are counted.
        const QByteArray holder = QByteArray::number(::getpid()) + "\nswapper\n";
        const QDeadlineTimer end(2000);
        while (!end.hasExpired()) {
            ::unlink(fifo.constData());
            ::mkfifo(fifo.constData(), 0666);
            ::rename(fifo.constData(), lock.constData());
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written =
                    ::write(fd, holder.constData(), size_t(holder.size()));
                ::close(fd);
            }
            ::rename(file.constData(), lock.constData());
        }
        ::_exit(0);
    }
    int opened = 0, refused = 0;
    const QDeadlineTimer end(2000);
    while (!end.hasExpired()) {
        QElapsedTimer took;
        took.start();
        const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
        ASSERT_LT(took.elapsed(), 1000) << "an open waited on the lock";
        if (client.IsOpen()) {
            ++opened;
            client.setIsOpen(false);
        } else {
            ++refused;
            // A refusal must be put down to the lock; any other number would mean that the
            // swapping had upset some other step of the open.
            ASSERT_EQ(outcome.number, PortAlreadyOpen) << outcome.text.toStdString();
        }
    }
    int status = 0;
    ::waitpid(swapper, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swapper did not run";
    EXPECT_GT(opened + refused, 0);
    // Shows that the race took place. Successful opens are not demanded, since which side wins is
    // a matter of timing.
    EXPECT_GT(refused, 0) << "the swapper's locks were never seen";
}

TEST_F(ComClientTest, TheLockFileIsWritableByNobodyElseWhateverTheUmask)
{
    // With no umask a new file gets exactly the mode its creator asked for, so a careless 0666
    // would show. The guard puts the old value back even if an assertion leaves the test early.
    const mode_t previous = ::umask(0);
    const auto restore = qScopeGuard([&] { ::umask(previous); });
    openOn(41, pty);
    const QString lock =
        uucpLockFolder(pty.slavePath()) + QLatin1Char('/') + uucpLockFileName(pty.slavePath());
    struct stat info = {};
    ASSERT_EQ(::lstat(QFile::encodeName(lock).constData(), &info), 0) << lock.toStdString();
    // 0022 is the write permission of group and others; both bits have to be clear.
    EXPECT_EQ(info.st_mode & 0022, 0u) << std::oct << (info.st_mode & 07777);
    // The process's own umask is as it was.
    EXPECT_EQ(::umask(0), 0u);
}

TEST_F(ComClientTest, OpeningDiscardsWhatTheDeviceQueuedBefore)
{
    // What was written while nobody had the port open is no message of the new link.
    ASSERT_TRUE(pty.write("stale\r"));
    // Makes sure that the six bytes are in the driver before the open. Arriving later they would
    // rightly count as new input, and the test would fail at random.
    ASSERT_EQ(waitUntilDriverHolds(pty, 6), 6);
    openOn(41, pty);
    processEventsFor(100);
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_EQ(client.InputCount(), 0);

    ASSERT_TRUE(pty.write("fresh\r"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 6; }));
    EXPECT_EQ(client.ReadInput(), "fresh\r");
}

TEST_F(ComClientTest, APortInUseInThisProcessIsRefused)
{
    openOn(41, pty);
    ComClient second(&map);
    // Naming a port that is in use is allowed; the refusal comes with the open.
    second.setPortName(QStringLiteral("COM41"));
    const Outcome outcome = outcomeOf([&] { second.setIsOpen(true); });
    EXPECT_EQ(outcome.number, PortAlreadyOpen);
    EXPECT_TRUE(outcome.text.contains("in use")) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains(pty.slavePath())) << outcome.text.toStdString();
    EXPECT_FALSE(second.IsOpen());

    // The first keeps working, and once it lets go the second gets the port.
    client.WriteOutput(QStringLiteral("a"));
    EXPECT_EQ(pty.read(1), "a");
    // The "a" has been read, so the device is owed nothing and the second open can follow
    // directly, without running the loop in between.
    client.setIsOpen(false);
    second.setIsOpen(true);
    EXPECT_TRUE(second.IsOpen());
}

TEST_F(ComClientTest, APortInUseByAnotherProcessIsRefusedUntilItLetsGo)
{
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    // One pipe carries the child's report to the parent; the other tells the child to let go, by
    // being closed and not by a byte.
    int status[2], release[2];
    ASSERT_EQ(::pipe(status), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each side closes the pipe ends it does not use. If the child kept its copy of the release
    // pipe's write end, its read would never see the end of the pipe and it would wait for ever.
    if (child == 0) {
        ::close(status[0]);
        ::close(release[1]);
        char opened = '0';
        {
            // The inner block matters: _exit runs no destructors, so the holder has to go out of
            // scope before it for the port to be released properly.
            ComClient holder(&map);
            try {
                holder.setPortName(QStringLiteral("COM41"));
                holder.setIsOpen(true);
                opened = holder.IsOpen() ? '1' : '0';
            } catch (...) { }
            ::write(status[1], &opened, 1);
            char ignored;
            ::read(release[0], &ignored, 1);
        }
        ::_exit(0);
    }
    ::close(status[1]);
    ::close(release[0]);
    char opened = 0;
    // Blocks until the child has tried its open. Without this the parent might get the port first
    // and nothing would be refused.
    ASSERT_EQ(::read(status[0], &opened, 1), 1);
    ASSERT_EQ(opened, '1');

    client.setPortName(QStringLiteral("COM41"));
    const Outcome outcome = outcomeOf([&] { client.setIsOpen(true); });
    ::close(release[1]);
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    ::close(status[0]);

    EXPECT_EQ(outcome.number, PortAlreadyOpen) << outcome.text.toStdString();
    EXPECT_TRUE(outcome.text.contains("in use")) << outcome.text.toStdString();
    // The child has been waited for by now, so the port is free and this open depends on no
    // timing.
    client.setIsOpen(true);
    EXPECT_TRUE(client.IsOpen());
}

TEST_F(ComClientTest, UsesTheUsersPortsFolderWhenGivenNoMap)
{
    ScopedUserFolders folders;
    // Set before the component without a map is made, so that COM41 can be found through this
    // test's folder and not through that of the user running the tests.
    folders.setPortsFolder(folder.path());
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    ComClient plain;
    plain.setPortName(QStringLiteral("COM41"));
    plain.setIsOpen(true);
    EXPECT_TRUE(plain.IsOpen());
    EXPECT_EQ(plain.devicePath(), pty.slavePath());
}

// --- lost link ---

TEST_F(ComClientTest, AHangUpClosesThePortOnceAndKeepsWhatArrived)
{
    openOn(41, pty);
    ASSERT_TRUE(pty.write("abc"));
    // The characters must be in the component before the hang-up; otherwise the test could not
    // tell kept input from input that was lost with the device.
    ASSERT_TRUE(waitUntil([&] { return codes.contains(ComClient::BytesArrived); }));

    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return codes.contains(ComClient::DeviceLost); }));
    // A hung-up device would otherwise be reported again and again: nothing more may come.
    processEventsFor(200);
    // Compared as a whole list, so a repeated loss or a reversed order fails too. What arrived
    // stays readable on the closed port, while a write is refused as on any closed one.
    EXPECT_EQ(codes, (QList<qint32>{ComClient::BytesArrived, ComClient::DeviceLost}));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_TRUE(client.lastErrorText().contains("COM41")) << client.lastErrorText().toStdString();
    EXPECT_TRUE(client.lastErrorText().contains(pty.slavePath()))
        << client.lastErrorText().toStdString();
    EXPECT_EQ(client.ReadInput(), "abc");

    const Outcome write = outcomeOf([&] { client.WriteOutput(QStringLiteral("x")); });
    EXPECT_EQ(write.number, PortNotOpen);
}

TEST_F(ComClientTest, ReadinessWhoseCharactersAnotherHandlerTookIsNoHangUp)
{
    // A descriptor served earlier in the same pass of the loop asks InputCount, which takes the
    // characters: the device then reads as ready with nothing to give, as a hung-up one does.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    QSocketNotifier earlier(pipe[0], QSocketNotifier::Read); // registered before the port's
    // Stays at -1 until the handler has asked, so a count of 0 can be told from not having been
    // asked yet.
    qint32 counted = -1;
    QObject::connect(&earlier, &QSocketNotifier::activated, [&] {
        char byte;
        [[maybe_unused]] const ssize_t taken = ::read(pipe[0], &byte, 1);
        counted = client.InputCount();
    });
    openOn(41, pty);
    ASSERT_TRUE(pty.write("abc"));
    // Both descriptors should be ready before the loop runs again, so that one pass finds them
    // together: the pipe's handler takes the characters, and the port's own turn then finds none.
    // An empty read alone must therefore not count as a hang-up.
    waitUntilDriverHolds(pty, 3);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);

    ASSERT_TRUE(waitUntil([&] { return counted >= 0; }));
    processEventsFor(100);
    EXPECT_EQ(counted, 3);
    EXPECT_TRUE(client.IsOpen()) << client.lastErrorText().toStdString();
    EXPECT_FALSE(codes.contains(ComClient::DeviceLost));
    EXPECT_EQ(client.ReadInput(), "abc");
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST_F(ComClientTest, ReopensWhenTheDeviceIsBack)
{
    openOn(41, pty);
    pty.closeMaster();
    ASSERT_TRUE(waitUntil([&] { return codes.contains(ComClient::DeviceLost); }));
    ASSERT_FALSE(client.IsOpen());

    Pty back;
    // The same number now leads to a different pty. An explicit open accepts that, and both
    // directions have to work again on the component that lost its link.
    openOn(41, back);
    ASSERT_TRUE(back.write("hello"));
    ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 5; }));
    EXPECT_EQ(client.ReadInput(), "hello");
    client.WriteOutput(QStringLiteral("0003\r"));
    EXPECT_EQ(back.read(5), "0003\r");
}

TEST_F(ComClientTest, AReopenAfterALostLinkTakesTheSameDeviceOnlyAndKeepsWhatItSent)
{
    for (const bool sameDevice : {true, false}) {
        SCOPED_TRACE(sameDevice ? "the same device" : "another device under the name");
        Pty device;
        openOn(42, device);
        device.closeMaster();
        ASSERT_TRUE(waitUntil([&] { return !client.IsOpen(); }));
        // Empties whatever was left over, so that the counts of 6 and 0 below speak of the new
        // link alone.
        client.ReadInput();
        const QString lostPath = device.slavePath();
        Pty other;
        if (sameDevice) {
            // The path has to be the old one again, as the test depends on the device returning
            // under its former name; if the system hands out another number, the pass stops here.
            ASSERT_TRUE(device.comeBack());
            ASSERT_EQ(device.slavePath(), lostPath) << "the system gave the pty another number";
        } else {
            ASSERT_TRUE(folder.link(42, other.slavePath()));
        }
        Pty &now = sameDevice ? device : other;
        // Swiped as the reader came back, before the port was open again.
        ASSERT_TRUE(now.write("SWIPE\r"));
        // Reopening succeeds for the device that was lost and refuses another one that now has the
        // port's number, leaving the port closed with the reason in the error text.
        EXPECT_EQ(client.reopen(), sameDevice);
        EXPECT_EQ(client.IsOpen(), sameDevice);
        if (sameDevice) {
            // Unlike an ordinary open, which discards what was queued, reopening keeps it: the six
            // characters were sent before the port was open again and must not be lost.
            ASSERT_TRUE(waitUntil([&] { return client.InputCount() == 6; }));
            EXPECT_EQ(client.ReadInput(), QStringLiteral("SWIPE\r"));
        } else {
            EXPECT_TRUE(client.lastErrorText().contains(QStringLiteral("another device")))
                << client.lastErrorText().toStdString();
            EXPECT_EQ(client.InputCount(), 0);
            // The host's own open is the host's choice, and starts clean.
            client.setIsOpen(true);
            EXPECT_TRUE(client.IsOpen());
            EXPECT_EQ(client.InputCount(), 0);
        }
        client.setIsOpen(false);
    }
}

TEST_F(ComClientTest, AHandlerMayDestroyTheComponent)
{
    ASSERT_TRUE(folder.link(41, pty.slavePath()));
    QPointer<ComClient> owned = new ComClient(&map);
    owned->setPortName(QStringLiteral("COM41"));
    owned->setIsOpen(true);
    int events = 0;
    QObject::connect(owned.data(), &ComClient::SerialActivity, [&] {
        ++events;
        // Deletes the sender while it is still raising its event. The component must therefore not
        // touch its own members after the handlers return, and it must raise nothing further.
        delete owned.data();
    });
    ASSERT_TRUE(pty.write("x"));
    // The guarded pointer turns null when the component is destroyed, so it serves both as the
    // sign that the handler ran and as a protection against a stale pointer.
    ASSERT_TRUE(waitUntil([&] { return owned.isNull(); }));
    EXPECT_EQ(events, 1);

    // The port was let go with it.
    openOn(41, pty);
}

} // namespace
