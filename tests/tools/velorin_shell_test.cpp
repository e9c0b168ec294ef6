// velorin-shell driven as a real child process over pipes: the protocol a script sees.
#include "support/shell_process.h"
#include "support/virtual_reader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace velorin::testing;

namespace {

// Qt keeps the keys of a JSON object sorted, so expected texts in these tests list their keys
// alphabetically: "error" before "id" before "ok". The expected texts are mostly raw strings, so
// \r in them is the two-character JSON escape, not a carriage return.
std::string text(const QJsonValue &value) { return jsonText(value).toStdString(); }

// A line that is not JSON, or not an object, gives an empty object here. The caller then sees
// missing keys, and its comparison fails instead of the program stopping.
QJsonObject parse(const QByteArray &line) { return QJsonDocument::fromJson(line).object(); }

// GoogleTest builds a new fixture for each TEST_F, so every test gets its own empty folders and
// its own shell process. Nothing stored by one test can be seen by the next. A test sends lines
// through shell() or request() and, in most cases, closes with expectCleanEnd().
class VelorinShell : public ::testing::Test
{
protected:
    VelorinShell()
    {
        // Everything the shell may touch on disk stays in the test's own folders.
        environment.insert(QStringLiteral("VELORIN_PORTS_DIR"), ports.path());
        // The file is only named here, not created, so a test starts without one.
        environment.insert(QStringLiteral("VELORIN_CLASS_REGISTRY"),
                           home.filePath(QStringLiteral("classes.ini")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                           home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Qt's offscreen platform needs no display server, so the shell can run on a machine
        // without a screen.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    // The process object is made on the first call, not with the fixture. A test can therefore
    // place its VirtualReader in the ports folder first. Additions to the environment must also
    // come before that call, because it hands the environment over.
    ShellProcess &shell()
    {
        if (!m_shell)
            m_shell = std::make_unique<ShellProcess>(environment);
        return *m_shell;
    }

    // End of input ends the shell cleanly, and nothing was said on stderr: no diagnostics, and
    // so certainly no card data.
    void expectCleanEnd()
    {
        // The exit comes first: only after the shell has ended can its stderr be taken as
        // complete.
        EXPECT_EQ(shell().finish(), 0);
        EXPECT_EQ(shell().standardError(), QByteArray());
    }

    // Sends one line and returns the reply to it. Notices and events that arrive ahead of the
    // reply are set aside, and shell().takeUnsolicited() hands them out afterwards. Tests that
    // care how replies and notices interleave read raw lines instead.
    QJsonObject request(const QByteArray &line) { return shell().request(line); }

    // Control 1 opened on the reader's port; the notices that brings are taken.
    void openPortOf(const VirtualReader &reader)
    {
        request(QStringLiteral(R"({"op":"put","name":"DevicePort","value":%1})")
                    .arg(reader.com())
                    .toUtf8());
        // The port number has to be chosen before the port is opened: an open port refuses a
        // different number with error 8005.
        const QJsonObject opened = request(R"({"op":"put","name":"DeviceOpen","value":true})");
        // ASSERT_EQ returns from this helper only. The calling test carries on after a failed
        // open, and the notices are then still waiting to be taken.
        ASSERT_EQ(opened[QLatin1String("ok")], QJsonValue(true)) << text(opened);
        // Taking the notices of both puts here lets the caller count from zero, or read the
        // reader's first event as the next line.
        shell().takeUnsolicited();
    }

    // True puts the control at run time, false at design time. The mode decides which gets and
    // puts are allowed. It belongs to one control, so a test with two controls has to name the one
    // it means.
    void setUserMode(bool user, int ctl = 1)
    {
        // The words true and false go in without quotes, as JSON booleans. A quoted "no" in this
        // field is answered with error 9004.
        const QJsonObject r = request(QStringLiteral(R"({"op":"mode","user":%1,"ctl":%2})")
                                          .arg(user ? "true" : "false")
                                          .arg(ctl)
                                          .toUtf8());
        ASSERT_TRUE(r[QLatin1String("ok")].toBool()) << text(r);
    }

    // Both folders are declared before m_shell. Members are destroyed in reverse order, so the
    // process object goes first and the folders it was pointed at are removed after it.
    QTemporaryDir ports;
    QTemporaryDir home;
    // Starts as a copy of the test's own environment, so search paths and the like still reach the
    // shell. The constructor then overrides the variables that must not point at the user's files.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

private:
    // Null until shell() is first called. It stays set after finish(), so output and stderr can
    // still be read from the ended process.
    std::unique_ptr<ShellProcess> m_shell;
};

// --- access rules and change notices ---

struct AccessRow
{
    // Applied to control 1 just before the row's request.
    bool userMode;
    const char *request;
    const char *result;  // the typed result on success, nullptr when the request fails
    int error;           // the error number on failure
    const char *changed; // the one property notice that precedes the reply, or nullptr
};

// The table shows three kinds of answer. At run time a put to a read-only property fails with 382,
// at design time a get of these properties fails with 387, and a permitted put returns Empty and
// sends one notice. Track2Length traces it: 7 is stored at design time, 9 is refused at run time,
// and the next get still gives 7, now as a Long. DeviceOpen gets false while no port is open and
// is announced all the same, so a notice means a store, not a different value.
TEST_F(VelorinShell, AccessRulesFollowTheAmbientUserModeAndOnlyStoresNotify)
{
    // One scenario in order: later rows read what earlier rows stored.
    const AccessRow rows[] = {
        {true, R"({"op":"get","name":"CardData"})", R"({"String":""})", 0, nullptr},
        {true, R"({"op":"put","name":"CardData","value":"x"})", nullptr, 382, nullptr},
        {false, R"({"op":"get","name":"CardData"})", nullptr, 387, nullptr},
        {false, R"({"op":"put","name":"CardData","value":"x"})", nullptr, 387, nullptr},
        {false, R"({"op":"put","name":"Track2Length","value":7})", R"({"Empty":null})", 0,
         "Track2Length"},
        {false, R"({"op":"get","name":"Track2Length"})", nullptr, 387, nullptr},
        {true, R"({"op":"put","name":"Track2Length","value":9})", nullptr, 382, nullptr},
        {true, R"({"op":"get","name":"Track2Length"})", R"({"Long":7})", 0, nullptr},
        {false, R"({"op":"get","name":"DeviceOpen"})", nullptr, 387, nullptr},
        {false, R"({"op":"put","name":"DeviceOpen","value":false})", R"({"Empty":null})", 0,
         "DeviceOpen"},
        {false, R"({"op":"put","name":"DevicePort","value":5})", R"({"Empty":null})", 0,
         "DevicePort"},
        {true, R"({"op":"get","name":"DevicePort"})", R"({"Integer":5})", 0, nullptr},
        {true, R"({"op":"put","name":"TermChar","value":""})", R"({"Empty":null})", 0, "TermChar"},
        {true, R"({"op":"call","name":"ClearBuffer"})", R"({"Empty":null})", 0, "CardData"},
    };
    for (const AccessRow &row : rows) {
        SCOPED_TRACE(std::string(row.userMode ? "run time: " : "design time: ") + row.request);
        // The mode change must send no notice of its own, or the exact count at the end of the row
        // would be wrong.
        setUserMode(row.userMode);
        const QJsonObject r = request(row.request);
        if (row.result) {
            EXPECT_EQ(r[QLatin1String("ok")], QJsonValue(true)) << text(r);
            EXPECT_EQ(text(r[QLatin1String("result")]), std::string(row.result));
        } else {
            // Compared with a JSON false on purpose. With toBool() a reply that has no "ok" at all
            // would also read as false and pass.
            EXPECT_EQ(r[QLatin1String("ok")], QJsonValue(false));
            EXPECT_EQ(r[QLatin1String("error")][QLatin1String("number")], QJsonValue(row.error))
                << text(r);
        }
        // A notice comes out before the reply it belongs to, so request() has already read it by
        // now. Emptying the list in each round charges a notice to the row that caused it.
        const QList<QJsonObject> notices = shell().takeUnsolicited();
        if (row.changed) {
            // The size must be asserted, not just expected, because the next check indexes the
            // first element.
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(text(notices[0]),
                      QStringLiteral(R"({"changed":"%1","ctl":1})")
                          .arg(QLatin1String(row.changed))
                          .toStdString());
        } else {
            // value(0) gives an empty object when the list is empty, so building the failure
            // message cannot read past the end.
            EXPECT_TRUE(notices.isEmpty()) << text(notices.value(0));
        }
    }
    // The standard texts travel with the numbers.
    setUserMode(false);
    EXPECT_EQ(text(request(R"({"id":"a","op":"get","name":"CardData"})")),
              R"({"error":{"description":"Set not permitted","number":387},"id":"a","ok":false})");
    expectCleanEnd();
}

// --- by-reference arguments ---

struct ByRefRow
{
    const char *request;
    const char *result;
    // The arguments as they stand after the call, one typed entry for each argument the caller
    // passed, in the same order.
    const char *byref;
};

// The port stays closed for the whole table. A send that the closed port refuses still answers
// "ok":true, with the Boolean false as its result: the request was served, and the refusal is the
// method's own answer. SendData shows the difference between given and returned text: "0003" goes
// in and "000103\r" comes back, while SendDataWlen returns "0003\r" unchanged.
TEST_F(VelorinShell, ByReferenceArgumentsComeBackAfterTheCall)
{
    const ByRefRow rows[] = {
        {R"({"op":"call","name":"GetTrack","args":[2]})", R"({"String":""})", R"([{"Integer":2}])"},
        // Written back as the parameter's own type.
        {R"({"op":"call","name":"GetTrack","args":[{"Long":3}]})", R"({"String":""})",
         R"([{"Integer":3}])"},
        // The caller's variable holds the framed command even though the closed port refused it.
        {R"({"op":"call","name":"SendData","args":["0003"]})", R"({"Boolean":false})",
         R"([{"String":"000103\r"}])"},
        {R"({"op":"call","name":"SendDataWlen","args":["0003\r"]})", R"({"Boolean":false})",
         R"([{"String":"0003\r"}])"},
        // By-value arguments come back as they were given.
        {R"({"op":"call","name":"SendDataSync","args":["0003",{"Empty":null}]})",
         R"({"Boolean":false})", R"([{"String":"0003"},{"Empty":null}])"},
        // An optional argument left out is simply not there.
        {R"({"op":"call","name":"GetDefSetting","args":["NoSuchKey"]})", R"({"String":""})",
         R"([{"String":"NoSuchKey"}])"},
    };
    for (const ByRefRow &row : rows) {
        SCOPED_TRACE(row.request);
        const QJsonObject r = request(row.request);
        EXPECT_EQ(r[QLatin1String("ok")], QJsonValue(true)) << text(r);
        EXPECT_EQ(text(r[QLatin1String("result")]), std::string(row.result));
        EXPECT_EQ(text(r[QLatin1String("byref")]), std::string(row.byref));
    }
    // A failed call still hands back its arguments.
    const QJsonObject failed = request(R"({"op":"call","name":"GetTrack","args":[2,3]})");
    // GetTrack takes one argument, so two give 450. The "byref" list stands beside "error" in the
    // failed reply, and the plain numbers 2 and 3 come back in typed form.
    EXPECT_EQ(failed[QLatin1String("error")][QLatin1String("number")], QJsonValue(450));
    EXPECT_EQ(text(failed[QLatin1String("byref")]), R"([{"Integer":2},{"Integer":3}])");
    expectCleanEnd();
}

// --- malformed and wrong requests ---

struct BadLineRow
{
    // A byte array and not a C string, because one row is put together from two runs of a thousand
    // brackets.
    QByteArray line;
    // In this table 9001 is a line that is not UTF-8, 9002 one that is not JSON, 9004 a field that
    // is missing, unknown or of the wrong kind, 9005 an unknown op, 9006 a typed value that cannot
    // be read and 9007 a control that does not exist. The small numbers 6, 13, 438 and 450 come
    // from the member that was addressed.
    int error;
    const char *mentions; // a word the description must contain
    bool echoesId;        // the line parsed far enough for its "id" to come back
};

// Two rows with the same number show where a value is checked. {"Integer":70000} claims a type
// that ends at 32767, so reading the request fails with 9006. A plain 70000 is a valid Long, and
// only storing it in DevicePort overflows, with error 6. Rows whose line is not a JSON object have
// no "id" to give back.
TEST_F(VelorinShell, EveryBadLineIsAnsweredAndTheNextLineIsStillServed)
{
    const BadLineRow rows[] = {
        {"not json", 9002, "JSON", false},
        {"{\"op\":\"get\",\"name\":\"CardData\"", 9002, "JSON", false},
        {"{\"op\":\"get\",\"name\":\"\xff\xfe\"}", 9001, "UTF-8", false},
        {"[1,2]", 9004, "object", false},
        {R"({"id":"r","op":5})", 9004, "op", true},
        {R"({"id":"r"})", 9004, "op", true},
        {R"({"id":"r","op":"fly"})", 9005, "fly", true},
        {R"({"id":"r","op":"get"})", 9004, "name", true},
        {R"({"id":"r","op":"get","name":5})", 9004, "name", true},
        {R"({"id":"r","op":"get","name":"Nope"})", 438, "Nope", true},
        {R"({"id":"r","op":"get","name":"GetTrack"})", 438, "GetTrack", true},
        {R"({"id":"r","op":"call","name":"CardData"})", 438, "CardData", true},
        {R"({"id":"r","op":"put","name":"DevicePort"})", 9004, "value", true},
        {R"({"id":"r","op":"put","name":"DevicePort","value":{"Integer":70000}})", 9006, "Integer",
         true},
        {R"({"id":"r","op":"put","name":"DevicePort","value":{"Int":5}})", 9006, "Int", true},
        {R"({"id":"r","op":"put","name":"DevicePort","value":"abc"})", 13, "Type mismatch", true},
        {R"({"id":"r","op":"put","name":"DevicePort","value":70000})", 6, "Overflow", true},
        {R"({"id":"r","op":"call","name":"GetTrack"})", 450, "GetTrack", true},
        {R"({"id":"r","op":"call","name":"GetTrack","args":2})", 9004, "args", true},
        {R"({"id":"r","op":"get","name":"CardData","ctl":9})", 9007, "9", true},
        {R"({"id":"r","op":"get","name":"CardData","ctl":"one"})", 9004, "ctl", true},
        {R"({"id":"r","op":"pump","ms":-1})", 9004, "ms", true},
        {R"({"id":"r","op":"pump","ms":1,"extra":1})", 9004, "extra", true},
        {R"({"id":"r","op":"mode","user":"no"})", 9004, "user", true},
        {R"({"id":"r","op":"load","bag":[]})", 9004, "bag", true},
        // The reply would nest twice as deep: more than JSON readers take.
        {R"({"id":"r","op":"call","name":"GetTrack","args":[)" + QByteArray(1000, '[')
             + QByteArray(1000, ']') + "]}",
         9006, "arrays nest deeper than 64", true},
    };
    // Gives each good request its own id. If a bad line got two replies, or none, the ids would no
    // longer match from that row on.
    int served = 0;
    for (const BadLineRow &row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        // Both lines are sent before any reply is read, so the bad line has a successor waiting
        // while it is being refused.
        shell().send(row.line);
        shell().send(
            QStringLiteral(R"({"id":%1,"op":"get","name":"DevicePort"})").arg(++served).toUtf8());
        // Replies come in the order of the lines, so the first one answers the bad line and the
        // second the good one.
        const QJsonObject bad = shell().reply();
        EXPECT_EQ(bad[QLatin1String("ok")], QJsonValue(false));
        const QJsonObject error = bad[QLatin1String("error")].toObject();
        EXPECT_EQ(error[QLatin1String("number")], QJsonValue(row.error)) << text(bad);
        EXPECT_TRUE(
            error[QLatin1String("description")].toString().contains(QLatin1String(row.mentions)))
            << text(bad);
        EXPECT_EQ(bad.contains(QLatin1String("id")), row.echoesId);
        if (row.echoesId) {
            EXPECT_EQ(bad[QLatin1String("id")], QJsonValue(QStringLiteral("r")));
        }
        const QJsonObject good = shell().reply();
        EXPECT_EQ(good[QLatin1String("id")], QJsonValue(served));
        // The value is still the default 1 after every row, which shows that none of the refused
        // puts to DevicePort stored anything.
        EXPECT_EQ(text(good[QLatin1String("result")]), R"({"Integer":1})");
    }
    // A failed put is not announced: after the whole table nothing but replies has arrived.
    EXPECT_TRUE(shell().unsolicited().isEmpty());
    expectCleanEnd();
}

// Had either blank line been answered, that answer would be the first reply read here and would
// carry no id. The second line holds spaces and a carriage return, as a sender that ends its lines
// with \r\n would leave behind. The id is a nested object, to show that it is handed back whole
// and not only as a string or number.
TEST_F(VelorinShell, BlankLinesGetNoReplyAndAnIdOfAnyKindIsEchoed)
{
    shell().send("");
    shell().send("   \r");
    shell().send(R"({"id":{"seq":[1,"x"]},"op":"get","name":"DevicePort"})");
    const QJsonObject r = shell().reply();
    EXPECT_EQ(text(r[QLatin1String("id")]), R"({"seq":[1,"x"]})");
    expectCleanEnd();
}

// --- typed values ---

struct ValueRow
{
    // JSON text that is pasted into the request as it stands, so a string row has to bring its own
    // quotes.
    const char *given;
    const char *expected; // the typed form that comes back
};

// A plain number takes the first type that holds it: 5 is an Integer, -32769 is one below the
// Integer range and becomes a Long, 2147483648 is one above the Long range and becomes a Double. A
// plain null means Empty, so Null has to be written in its typed form. Shorthand also works inside
// an Array, where 1 comes back as {"Integer":1}. NaN has no JSON number and travels as a string.
TEST_F(VelorinShell, TypedValuesRoundTripThroughAVariantProperty)
{
    // SessionID holds any variant: written at design time, read at run time.
    const ValueRow rows[] = {
        {R"({"Empty":null})", R"({"Empty":null})"},
        {R"({"Null":null})", R"({"Null":null})"},
        {R"({"Boolean":true})", R"({"Boolean":true})"},
        {R"({"Boolean":false})", R"({"Boolean":false})"},
        {R"({"Integer":-32768})", R"({"Integer":-32768})"},
        {R"({"Long":5})", R"({"Long":5})"},
        {R"({"Long":2147483647})", R"({"Long":2147483647})"},
        {R"({"Double":2.5})", R"({"Double":2.5})"},
        {R"({"Double":-1e-300})", R"({"Double":-1e-300})"},
        {R"({"Double":"NaN"})", R"({"Double":"NaN"})"},
        {R"({"String":"a\rb\u0000c\n"})", R"({"String":"a\rb\u0000c\n"})"},
        {R"({"String":"é€😀"})", R"({"String":"é€😀"})"},
        {R"({"String":"\ud800"})", R"({"String":"\ud800"})"},
        {R"({"Array":[1,{"String":"x"},{"Array":[]},{"Null":null}]})",
         R"({"Array":[{"Integer":1},{"String":"x"},{"Array":[]},{"Null":null}]})"},
        // Shorthand in requests; replies are always typed.
        {"5", R"({"Integer":5})"},
        {"-32769", R"({"Long":-32769})"},
        {"70000", R"({"Long":70000})"},
        {"2147483648", R"({"Double":2147483648})"},
        {"0.5", R"({"Double":0.5})"},
        {"true", R"({"Boolean":true})"},
        {"null", R"({"Empty":null})"},
        {R"("text\r")", R"({"String":"text\r"})"},
    };
    for (const ValueRow &row : rows) {
        SCOPED_TRACE(row.given);
        // Each round begins at design time for the put and switches to run time for the get,
        // because the previous round ended at run time.
        setUserMode(false);
        const QJsonObject put =
            request(QByteArray(R"({"op":"put","name":"SessionID","value":)") + row.given + "}");
        // If a put failed, the get would return the value of the row before it, so the test stops
        // here instead.
        ASSERT_EQ(put[QLatin1String("ok")], QJsonValue(true)) << text(put);
        setUserMode(true);
        shell().send(R"({"op":"get","name":"SessionID"})");
        // Stays empty when no line arrives. The loop ends on that too, and the assertion after it
        // fails before the value is used.
        std::optional<QByteArray> line;
        do // skip the change notice of the put
            line = shell().nextRawLine();
        while (line && line->startsWith("{\"changed\""));
        ASSERT_TRUE(line);
        // Compared as written: a carriage return travels as the escape \r, never as a raw byte.
        EXPECT_EQ(*line, QByteArray(R"({"ok":true,"result":)") + row.expected + "}");
    }
    expectCleanEnd();
}

// --- several controls ---

TEST_F(VelorinShell, TwoControlsKeepTheirOwnSettingsAndModesButShareTheCardFields)
{
    // Control 1 exists from the start, so the first "new" returns 2. The number in the result is
    // what later requests pass as "ctl".
    EXPECT_EQ(text(request(R"({"op":"new"})")[QLatin1String("result")]), R"({"Long":2})");
    request(R"({"op":"put","name":"DevicePort","value":7,"ctl":2})");
    // The notice names the control it came from. With value(0) a missing notice shows up as an
    // empty object and a failed comparison.
    EXPECT_EQ(text(shell().takeUnsolicited().value(0)), R"({"changed":"DevicePort","ctl":2})");
    // A request without "ctl" goes to control 1, which still has the default port.
    EXPECT_EQ(text(request(R"({"op":"get","name":"DevicePort"})")[QLatin1String("result")]),
              R"({"Integer":1})");
    EXPECT_EQ(text(request(R"({"op":"get","name":"DevicePort","ctl":2})")[QLatin1String("result")]),
              R"({"Integer":7})");

    // Only control 2 goes to design time. The same get must now fail there with 387 and still
    // succeed on control 1, which was never switched and is at run time.
    setUserMode(false, 2);
    EXPECT_EQ(request(R"({"op":"get","name":"CardData","ctl":2})")[QLatin1String("error")]
                                                                  [QLatin1String("number")],
              QJsonValue(387));
    EXPECT_EQ(request(R"({"op":"get","name":"CardData","ctl":1})")[QLatin1String("ok")],
              QJsonValue(true));

    // Card fields are one per thread: a design-time write through control 2 shows through 1.
    request(R"({"op":"put","name":"DeviceSerialNum","value":"SN-42","ctl":2})");
    // The put was made while control 2 was at design time. Control 1 can read the value back
    // because it is at run time. The reply to the put is not looked at, but a refused write would
    // show here as another value.
    EXPECT_EQ(
        text(request(R"({"op":"get","name":"DeviceSerialNum","ctl":1})")[QLatin1String("result")]),
        R"({"String":"SN-42"})");
    expectCleanEnd();
}

// The sizes cover a larger rectangle, nothing at all, the exact square and an extreme width. In
// each case the reply holds the size the control has afterwards, width and then height, as two
// Longs.
TEST_F(VelorinShell, ResizeLeavesTheControlAtItsFixedSquare)
{
    const std::pair<int, int> sizes[] = {{2000, 300}, {0, 0}, {855, 855}, {100000, 1}};
    for (const auto &[width, height] : sizes) {
        SCOPED_TRACE(width);
        const QJsonObject r = request(QStringLiteral(R"({"op":"resize","width":%1,"height":%2})")
                                          .arg(width)
                                          .arg(height)
                                          .toUtf8());
        EXPECT_EQ(text(r[QLatin1String("result")]), R"({"Array":[{"Long":855},{"Long":855}]})");
    }
    expectCleanEnd();
}

// --- the type library ---

TEST_F(VelorinShell, TypeinfoDescribesTheMembersThatDispatchServes)
{
    // This result is ordinary JSON, not a typed value: names are plain strings and flags plain
    // booleans.
    const QJsonObject info = request(R"({"op":"typeinfo"})")[QLatin1String("result")].toObject();
    EXPECT_EQ(info[QLatin1String("library")][QLatin1String("progId")],
              QJsonValue(QStringLiteral("Velorin.ctlVelorin")));
    EXPECT_EQ(info[QLatin1String("library")][QLatin1String("version")],
              QJsonValue(QStringLiteral("50.1")));

    // Stays empty if the library lists no GetTrack, and the text comparison below then fails with
    // {} in its message.
    QJsonObject getTrack;
    QStringList properties;
    for (const QJsonValue &member : info[QLatin1String("members")].toArray()) {
        if (member[QLatin1String("name")] == QJsonValue(QStringLiteral("GetTrack")))
            getTrack = member.toObject();
        if (member[QLatin1String("kind")] == QJsonValue(QStringLiteral("property")))
            properties.append(member[QLatin1String("name")].toString());
    }
    // The full entry is compared, so a change to its dispatch id, slot, parameter list or
    // description breaks this test. Scripts may depend on each of these.
    EXPECT_EQ(
        text(getTrack),
        R"({"description":"Returns the data from the specified track","dispid":1610809372,"kind":"method",)"
        R"("name":"GetTrack","params":[{"byref":true,"name":"TrackNum","optional":false,"type":"Integer"}],)"
        R"("result":"String","slot":18})");
    const QJsonArray events = info[QLatin1String("events")].toArray();
    // Guards the index that follows. The event's description is then compared letter for letter,
    // its spelling included.
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(
        text(events[0]),
        R"({"description":"This event fires when card data or a command response is recieved","dispid":1,)"
        R"("name":"OnDataReceived","params":[{"byref":false,"name":"lpstrData","optional":false,"type":"String"}]})");

    // Every property the library lists is served at run time, with the type it declares.
    ASSERT_FALSE(properties.isEmpty());
    // Holds the declared result type of each member by name. Methods are in it as well, but only
    // the names collected in properties are looked up.
    QHash<QString, QString> declared;
    for (const QJsonValue &member : info[QLatin1String("members")].toArray())
        declared.insert(member[QLatin1String("name")].toString(),
                        member[QLatin1String("result")].toString());
    for (const QString &name : properties) {
        SCOPED_TRACE(name.toStdString());
        const QJsonObject r =
            request(QStringLiteral(R"({"op":"get","name":"%1"})").arg(name).toUtf8());
        ASSERT_EQ(r[QLatin1String("ok")], QJsonValue(true)) << text(r);
        // A typed value is an object with one key, and that key is the type: {"Integer":1} gives
        // "Integer".
        const QString type = r[QLatin1String("result")].toObject().keys().value(0);
        // A property declared as Variant may answer with whatever type it holds at the moment, so
        // there is nothing to compare.
        if (declared.value(name) != QLatin1String("Variant")) {
            EXPECT_EQ(type, declared.value(name));
        }
    }
    expectCleanEnd();
}

// --- persistence ---

TEST_F(VelorinShell, SavedPropertiesLoadIntoANewControlWhole)
{
    // The first group holds card fields, which are written at design time. The second group is
    // written at run time. Together they are six and five puts, the eleven notices counted at the
    // end.
    setUserMode(false);
    for (const char *put : {R"({"op":"put","name":"DeviceSerialNum","value":"SN-1"})",
                            R"({"op":"put","name":"DUKPTKSN","value":"FFFF9876543210E00001"})",
                            R"({"op":"put","name":"FSignStatus","value":{"Long":3}})",
                            R"({"op":"put","name":"SessionID","value":"0A1B"})",
                            R"({"op":"put","name":"Track1Length","value":{"Long":38}})",
                            R"({"op":"put","name":"Track2LengthMasked","value":{"Long":40}})"})
        ASSERT_EQ(request(put)[QLatin1String("ok")], QJsonValue(true)) << put;
    setUserMode(true);
    for (const char *put : {R"({"op":"put","name":"Enabled","value":false})",
                            R"({"op":"put","name":"DevicePort","value":4})",
                            R"({"op":"put","name":"DeviceSettings","value":"19200,E,7,1"})",
                            R"({"op":"put","name":"RXTimeOut","value":70000})",
                            R"({"op":"put","name":"TermChar","value":"\n"})"})
        ASSERT_EQ(request(put)[QLatin1String("ok")], QJsonValue(true)) << put;

    // The names are taken from the type library, so a property added later is covered without a
    // change to this test.
    QStringList properties;
    for (const QJsonValue &member :
         request(R"({"op":"typeinfo"})")[QLatin1String("result")][QLatin1String("members")]
             .toArray())
        if (member[QLatin1String("kind")] == QJsonValue(QStringLiteral("property")))
            properties.append(member[QLatin1String("name")].toString());
    // Reads each listed property of one control as a typed value. The control must be at run time,
    // since at design time a get can fail with 387. A notice caused by any of these reads would be
    // set aside by request() and upset the final count.
    auto readAll = [&](int ctl) {
        QJsonObject values;
        for (const QString &name : properties)
            values.insert(name,
                          request(QStringLiteral(R"({"op":"get","name":"%1","ctl":%2})")
                                      .arg(name)
                                      .arg(ctl)
                                      .toUtf8())[QLatin1String("result")]);
        return values;
    };
    // This reading and the save after it must both come before "new". Creating a control resets
    // the card fields that both controls share, and the values to compare with would be gone.
    const QJsonObject before = readAll(1);

    const QJsonObject bag = request(R"({"op":"save"})")[QLatin1String("result")].toObject();
    // The keys of a JSON object come out sorted, while the library lists its members in its own
    // order. The copy is sorted to make the two lists comparable.
    QStringList keys = bag.keys(), sortedProperties = properties;
    sortedProperties.sort();
    EXPECT_EQ(keys, sortedProperties); // one key per property, named like it

    // A new control starts from the defaults (and resets the shared card fields) ...
    EXPECT_EQ(text(request(R"({"op":"new"})")[QLatin1String("result")]), R"({"Long":2})");
    // Track1Length was 38 and reads 0 now. This shows that the values found after the load come
    // from the bag and were not simply left over in the shared fields.
    EXPECT_EQ(
        text(request(R"({"op":"get","name":"Track1Length","ctl":2})")[QLatin1String("result")]),
        R"({"Long":0})");
    // ... and reading the saved bag gives back every property.
    const QJsonObject load = request("{\"op\":\"load\",\"ctl\":2,\"bag\":"
                                     + QJsonDocument(bag).toJson(QJsonDocument::Compact) + "}");
    // The bag is passed on exactly as "save" returned it, so the output of one op must be valid
    // input for the other.
    ASSERT_EQ(load[QLatin1String("ok")], QJsonValue(true)) << text(load);
    const QJsonObject after = readAll(2);
    // Compared as text, so the type must survive too: a Long that came back as an Integer of the
    // same value would fail.
    for (const QString &name : properties)
        EXPECT_EQ(text(after[name]), text(before[name])) << name.toStdString();
    // Checked against a fixed value besides the comparison, because 70000 does not fit an Integer
    // and would be lost if the store kept it in that type.
    EXPECT_EQ(text(after[QStringLiteral("RXTimeOut")]), R"({"Long":70000})");
    // Neither reading nor writing the store notifies.
    EXPECT_TRUE(shell().takeUnsolicited().size() == 11) << "only the eleven puts notify";
    expectCleanEnd();
}

// The bag may mix typed values and shorthand, here {"Integer":3} and a plain true. A property the
// bag does not name reads as its default, which for TermChar is a carriage return. After "init"
// both loaded values are back at their defaults, 1 and false.
TEST_F(VelorinShell, LoadReadsAPartialBagAndInitRestoresTheDefaults)
{
    ASSERT_EQ(
        request(
            R"({"op":"load","bag":{"DevicePort":{"Integer":3},"DeviceOpen":true}})")[QLatin1String(
            "ok")],
        QJsonValue(true));
    EXPECT_EQ(text(request(R"({"op":"get","name":"DevicePort"})")[QLatin1String("result")]),
              R"({"Integer":3})");
    // A restored DeviceOpen is remembered, not acted on.
    EXPECT_EQ(text(request(R"({"op":"get","name":"DeviceOpen"})")[QLatin1String("result")]),
              R"({"Boolean":true})");
    EXPECT_EQ(text(request(R"({"op":"get","name":"TermChar"})")[QLatin1String("result")]),
              R"({"String":"\r"})");

    ASSERT_EQ(request(R"({"op":"init"})")[QLatin1String("ok")], QJsonValue(true));
    EXPECT_EQ(text(request(R"({"op":"get","name":"DevicePort"})")[QLatin1String("result")]),
              R"({"Integer":1})");
    EXPECT_EQ(text(request(R"({"op":"get","name":"DeviceOpen"})")[QLatin1String("result")]),
              R"({"Boolean":false})");
    // Covers the load and the init together: neither sends a change notice, although both alter
    // properties.
    EXPECT_TRUE(shell().unsolicited().isEmpty());
    expectCleanEnd();
}

// The value reaches the other process through storage both of them use, so the saving shell must
// have written it by the time it replies, not when it exits.
TEST_F(VelorinShell, ASettingSavedByOneShellIsReadByAnotherAtOnce)
{
    // Given the same environment as the fixture's shell, and so the same folders. With different
    // ones the two could not share a setting.
    ShellProcess other(environment);
    const QJsonObject saved =
        request(R"({"op":"call","name":"SaveDefSetting","args":["Preferred Port/COM","5"]})");
    // Asserted first, so that a failed save is not mistaken for a failed read in the other
    // process.
    ASSERT_EQ(text(saved[QLatin1String("result")]), R"({"Boolean":true})") << text(saved);

    // The second shell is still running: nothing it cached may hide the new value.
    const QJsonObject read =
        other.request(R"({"op":"call","name":"GetDefSetting","args":["Preferred Port/COM"]})");
    EXPECT_EQ(text(read[QLatin1String("result")]), R"({"String":"5"})") << text(read);
    EXPECT_EQ(other.finish(), 0);
    expectCleanEnd();
}

// --- a reader on the line ---

TEST_F(VelorinShell, EventsFromAReaderArriveInOrderAndBeforeTheReplyOfTheSendThatCausedThem)
{
    VirtualReader reader(ports.path(), 3);
    ASSERT_TRUE(reader.isPlaced());
    // The number has to match the port the reader was placed on. If it did not, the open on the
    // next line would fail.
    request(R"({"op":"put","name":"DevicePort","value":3})");
    const QJsonObject opened = request(R"({"op":"put","name":"DeviceOpen","value":true})");
    ASSERT_EQ(opened[QLatin1String("ok")], QJsonValue(true)) << text(opened);
    EXPECT_EQ(text(request(R"({"op":"get","name":"DeviceOpen"})")[QLatin1String("result")]),
              R"({"Boolean":true})");
    // Drops the notices of the two puts. From here on, whatever arrives unasked comes from the
    // reader.
    shell().takeUnsolicited();

    // A message the reader sends on its own arrives while the shell waits for input.
    ASSERT_TRUE(reader.control(QStringLiteral("send hello|world\\r")));
    // The reader is told to send a backslash and an r, and it turns them into one carriage return.
    // The event shows that character again as a JSON escape. The terminator is part of the
    // delivered text.
    EXPECT_EQ(text(shell().nextLine()),
              R"({"args":[{"String":"hello|world\r"}],"ctl":1,"event":"OnDataReceived"})");

    // A send waits for the answer; its event comes first, then the reply with the framed command.
    const QJsonObject sent = request(R"({"id":"s","op":"call","name":"SendData","args":["0003"]})");
    EXPECT_EQ(text(sent[QLatin1String("result")]), R"({"Boolean":true})");
    EXPECT_EQ(text(sent[QLatin1String("byref")]), R"([{"String":"000103\r"}])");
    // Nothing is waited for here: the event was read on the way to the reply, which proves it came
    // first. Exactly one shows that the answer was not announced twice.
    const QList<QJsonObject> events = shell().takeUnsolicited();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(text(events[0]), R"({"args":[{"String":"OK\r"}],"ctl":1,"event":"OnDataReceived"})");
    // The reader reports commands without their terminator, so "000103\r" from the by-reference
    // argument appears here as "000103".
    EXPECT_EQ(reader.received(), QStringList{QStringLiteral("000103")});
    EXPECT_EQ(text(request(R"({"op":"get","name":"CardData"})")[QLatin1String("result")]),
              R"({"String":"OK\r"})");

    // The synchronous send hands the response back in its by-reference result.
    const QJsonObject sync = request(R"({"op":"call","name":"SendDataSync","args":["0003",null]})");
    // The null in the request is an Empty that the method replaces with the response. The command
    // itself comes back unframed as "0003", unlike with SendData.
    EXPECT_EQ(text(sync[QLatin1String("byref")]), R"([{"String":"0003"},{"String":"OK\r"}])");
    // The synchronous send delivers its answer through the argument only and fires no event for
    // it.
    EXPECT_TRUE(shell().takeUnsolicited().isEmpty());

    // A lost link is told as the port's change and then OnError.
    ASSERT_TRUE(reader.control(QStringLiteral("hangup")));
    // The order matters to a client: when OnError arrives, it has already been told that
    // DeviceOpen changed.
    EXPECT_EQ(text(shell().nextLine()), R"({"changed":"DeviceOpen","ctl":1})");
    const QJsonObject lost = shell().nextLine();
    EXPECT_EQ(lost[QLatin1String("event")], QJsonValue(QStringLiteral("OnError")));
    EXPECT_EQ(text(lost[QLatin1String("args")][0]), R"({"Integer":1010})");
    expectCleanEnd();
}

// A reader that masks nothing puts the number in its clear-text field: it leaves the shell
// masked in the event, in every member's result taken from there and in the by-reference answer
// of a send. The fields after it (here clear tracks and Luhn-passing identifiers, as all-digit
// ciphertext can be) go out exactly as the control returns them.
TEST_F(VelorinShell, MasksTheClearTextFieldAndPassesEveryOtherExactly)
{
    // The same number appears three times, in two formats and once with spaces, so the masking has
    // to find all of them within the one field.
    const QString clearText = QStringLiteral(
        "%b4111111111111111^4111 1111 1111 1111/JOHN^2812?;4111111111111111=2812?+?");
    // Of the 16 digits the first four and the last four stay, and the eight between them become
    // asterisks. Spaces keep their places, so the text keeps its length. The name and the 2812
    // after it are left alone.
    const QString maskedText = QStringLiteral(
        "%b4111********1111^4111 **** **** 1111/JOHN^2812?;4111********1111=2812?+?");
    const QString track1 = QStringLiteral("%B4111111111111111^4111 1111 1111 1111/JOHN^2812?");
    // Fields are separated by bars and count from 0, the clear text. Track 1 is then field 2, the
    // three 16-digit identifiers are fields 6, 7 and 8, and the 20-digit one is field 9.
    const QString rest = "|61403000|" + track1
        + "|4111111111111111D2812101F|;4111111111111111=2812?|0|5555555555554444|3782822463100005|"
          "6011000990139424|90118801234561234567|0|0|0000\r";
    const QString message = clearText + rest;
    // The reader takes its messages with \r written as two characters, both on its command line
    // and in a control line, so the real carriage return is replaced here.
    const QString escaped = QString(message).replace(u'\r', QStringLiteral("\\r"));
    // With --reply the reader answers a command with this same message. The synchronous send in
    // the table therefore returns it, and the rows after that send still find the same data.
    VirtualReader reader(ports.path(), 6, {"--reply", escaped});
    ASSERT_TRUE(reader.isPlaced());
    openPortOf(reader);
    ASSERT_TRUE(reader.control("send " + escaped));
    struct Row
    {
        const char *request;
        QString shown; // a text the reply holds, as typed JSON writes it
    };
    const QString maskedMessage = maskedText + rest;
    // The first rows read the clear-text field by different ways and must find it masked. One
    // spells the name "carddata", which shows that case does not matter. The later rows read other
    // fields and must find them untouched: nine bars as the start pattern of FindElement lead to
    // field 9, whose 20 digits come back in full.
    const Row rows[] = {
        {R"({"op":"get","name":"CardData"})", maskedMessage},
        {R"({"op":"get","name":"carddata"})", maskedMessage},
        {R"({"op":"get","name":"CommandOutput"})", maskedMessage},
        {R"({"op":"get","name":"CardDataMasked"})", maskedText},
        {R"({"op":"call","name":"GetTrack","args":[0]})", maskedMessage},
        {R"({"op":"call","name":"GetTrackMasked","args":[1]})",
         maskedText.left(maskedText.indexOf('?') + 1)},
        {R"({"op":"call","name":"GetLName"})", QStringLiteral("\"4111 **** **** 1111\"")},
        {R"({"op":"call","name":"FindElementMasked","args":[0,"^",0,"/"]})",
         QStringLiteral("\"4111 **** **** 1111\"")},
        {R"({"op":"call","name":"SendDataSync","args":["0003",null]})", maskedMessage},
        {R"({"op":"save"})", maskedMessage},
        {R"({"op":"call","name":"GetTrack","args":[1]})", track1},
        {R"({"op":"call","name":"GetTrack","args":[2]})",
         QStringLiteral("\"4111111111111111D2812101F\"")},
        {R"({"op":"call","name":"GetTrack","args":[3]})",
         QStringLiteral("\";4111111111111111=2812?\"")},
        {R"({"op":"call","name":"FindElement","args":[2,"D",0,"16",true]})",
         QStringLiteral("\"4111111111111111\"")},
        // A piece of the whole message: as it stands there, masked in the clear-text field only.
        {R"({"op":"call","name":"FindElement","args":[0,"%",1,"^"]})",
         QStringLiteral("\"4111********1111\"")},
        {R"({"op":"call","name":"FindElement","args":[0,"|||||||||",0,"20"]})",
         QStringLiteral("\"90118801234561234567\"")},
        {R"({"op":"get","name":"DUKPTKSN"})", QStringLiteral("\"90118801234561234567\"")},
        {R"({"op":"get","name":"SessionID"})", QStringLiteral("\"6011000990139424\"")},
        {R"({"op":"get","name":"DeviceSerialNum"})", QStringLiteral("\"3782822463100005\"")},
        {R"({"op":"get","name":"FSignData"})", QStringLiteral("\"5555555555554444\"")},
        {R"({"op":"call","name":"FSignDataHexString"})", QStringLiteral("\"5555555555554444\"")},
    };
    // Turns a text into the quoted and escaped form it has inside a reply, so the search compares
    // like with like.
    const auto jsonOf = [](const QString &text) {
        return QString::fromStdString(jsonText(QJsonValue(text)).toStdString());
    };
    const QJsonObject event = shell().nextLine();
    EXPECT_TRUE(QString::fromStdString(text(event)).contains(jsonOf(maskedMessage))) << text(event);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        const QString reply = QString::fromStdString(text(request(row.request)));
        // A text that begins with a quote is already written as JSON. Its quotes pin down the
        // whole value: "4111111111111111" with quotes cannot match inside a longer string.
        const QString shown = row.shown.startsWith('"') ? row.shown : jsonOf(row.shown);
        EXPECT_TRUE(reply.contains(shown))
            << reply.toStdString() << "\nshould hold " << shown.toStdString();
        EXPECT_FALSE(reply.contains(jsonOf(clearText))) << reply.toStdString();
    }
    // The saved bag goes back in as it came out.
    const QJsonObject bag = request(R"({"op":"save"})")[QLatin1String("result")].toObject();
    request(
        QJsonDocument(QJsonObject{{"op", "load"}, {"bag", bag}}).toJson(QJsonDocument::Compact));
    // The 20 digits must come back as a String. Read as a number they would lose digits.
    EXPECT_EQ(request(R"({"op":"get","name":"DUKPTKSN"})")[QLatin1String("result")].toObject(),
              QJsonObject({{"String", "90118801234561234567"}}));
    expectCleanEnd();
}

// A host forwards CardData for decryption: every shipped sample reaches it as the reader sent
// it, in the event and in the property.
TEST_F(VelorinShell, EverySampleReachesTheHostAsSent)
{
    VirtualReader reader(ports.path(), 6);
    ASSERT_TRUE(reader.isPlaced());
    openPortOf(reader);
    // The folder is found through a path fixed at build time, so the test does not depend on the
    // directory it is started from.
    const QDir samples(QStringLiteral(VELORIN_SOURCE_DIR "/tools/sim/samples"));
    const QStringList names = samples.entryList({QStringLiteral("*.txt")});
    // Without this check a wrong path would give an empty list, and the loop would pass without
    // testing anything.
    ASSERT_GE(names.size(), 6);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(samples.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Latin-1 maps each byte to one character, so no byte of the sample is changed by
        // decoding. Trimming removes the line end of the text file, and the single carriage return
        // added here is the terminator the reader sends.
        const QJsonObject sent{{"String", QString::fromLatin1(file.readAll()).trimmed() + u'\r'}};
        // The reader knows a sample by its file name without the extension.
        ASSERT_TRUE(reader.control("swipe " + QFileInfo(name).baseName()));
        const QJsonObject event = shell().nextLine();
        EXPECT_EQ(event[QLatin1String("args")].toArray().at(0).toObject(), sent) << text(event);
        EXPECT_EQ(request(R"({"op":"get","name":"CardData"})")[QLatin1String("result")].toObject(),
                  sent);
    }
    expectCleanEnd();
}

// What the host keeps is its own: a setting comes back as it was saved.
TEST_F(VelorinShell, ASavedSettingComesBackAsItWasSaved)
{
    // The value has 16 digits like a card number, and it must still come back unmasked: masking
    // applies to the reader's clear-text field, not to what a host stores.
    request(R"({"op":"call","name":"SaveDefSetting","args":["Till","8301675522946175"]})");
    EXPECT_EQ(
        text(request(
            R"({"op":"call","name":"GetDefSetting","args":["Till"]})")[QLatin1String("result")]),
        R"({"String":"8301675522946175"})");
    expectCleanEnd();
}

// Each row is a different way to make the shell look at its port: a pump, a Wait of zero and a
// synchronous send. In all three the swipe that was already there must be delivered before the
// reply, and the send must not take the swipe for its own answer.
TEST_F(VelorinShell, ASwipeWaitingWhenARequestStartsReachesTheClientDuringThatRequest)
{
    VirtualReader reader(ports.path(), 4);
    ASSERT_TRUE(reader.isPlaced());
    openPortOf(reader);

    struct Row
    {
        const char *request;
        const char *byref; // nullptr: not checked
    };
    const Row rows[] = {
        {R"({"op":"pump","ms":300})", nullptr},
        {R"({"op":"call","name":"Wait","args":[0]})", nullptr},
        // The swipe is announced, and the send gets the reader's answer to its command.
        {R"({"op":"call","name":"SendDataSync","args":["0003",null]})",
         R"([{"String":"0003"},{"String":"OK\r"}])"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        // The swipe and the request reach the shell while it is busy, so it finds both at once.
        shell().pause();
        // The shell is stopped at this point, so the swipe stays unread at the port until
        // resume().
        ASSERT_TRUE(reader.control(QStringLiteral("swipe")));
        shell().send(row.request);
        shell().resume();
        const QJsonObject reply = shell().reply();
        EXPECT_EQ(reply[QLatin1String("ok")], QJsonValue(true)) << text(reply);
        // Only the send returns something to check: its answer is the reader's OK, not the track
        // data of the swipe.
        if (row.byref) {
            EXPECT_EQ(text(reply[QLatin1String("byref")]), std::string(row.byref));
        }
        const QList<QJsonObject> before = shell().takeUnsolicited();
        // One event per round. The swipe is neither lost nor reported twice, and the answer to the
        // synchronous send is not announced.
        ASSERT_EQ(before.size(), 1);
        EXPECT_EQ(before[0][QLatin1String("event")], QJsonValue(QStringLiteral("OnDataReceived")));
        EXPECT_TRUE(text(before[0][QLatin1String("args")]).find("%B4111") != std::string::npos);
    }
    expectCleanEnd();
}

TEST_F(VelorinShell, AnEventDuringALongRequestReachesTheClientWhileTheRequestRuns)
{
    // The shell gathers its output lines and writes them when its loop waits: an event that
    // comes during a Wait must not be held until the Wait ends.
    VirtualReader reader(ports.path(), 5);
    ASSERT_TRUE(reader.isPlaced());
    openPortOf(reader);
    // Sent without waiting for the reply, because the test has to act while the Wait of four
    // seconds is still running.
    shell().send(R"({"id":"w","op":"call","name":"Wait","args":[4]})");
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(reader.control(QStringLiteral("swipe")));
    // The limit of three seconds lies well inside the Wait. An event held back until the Wait ends
    // would miss it.
    const QJsonObject event = shell().nextLine(3000);
    EXPECT_EQ(event[QLatin1String("event")], QJsonValue(QStringLiteral("OnDataReceived")))
        << text(event);
    EXPECT_LT(elapsed.elapsed(), 3000);
    const QJsonObject reply = shell().reply();
    EXPECT_EQ(reply[QLatin1String("id")], QJsonValue(QStringLiteral("w"))) << text(reply);
    // Proves that the Wait was really still running when the event came. The bound is 3500 and not
    // 4000 because the clock was started after the request was sent, so the shell may have begun
    // counting a little earlier.
    EXPECT_GE(elapsed.elapsed(), 3500);
    expectCleanEnd();
}

TEST_F(VelorinShell, APumpRunsAtLeastAsLongAsAsked)
{
    // 2 s: from there on a plain timer is coarse and may fire up to 5 % early.
    QElapsedTimer elapsed;
    // The clock starts before the request goes out, so the measured time includes the whole pump
    // and the bound needs no slack. A timer firing 5 % early would end it at about 1900 ms.
    elapsed.start();
    const QJsonObject r = request(R"({"op":"pump","ms":2000})");
    EXPECT_GE(elapsed.elapsed(), 2000);
    EXPECT_EQ(r[QLatin1String("ok")], QJsonValue(true)) << text(r);
    expectCleanEnd();
}

// The scan comes first and returns 1. Choosing 1 again is then accepted and announced like any
// other put, and so is opening the port. Choosing 5 fails with 8005 and sends no notice.
TEST_F(VelorinShell, WhileThePortIsOpenOnlyItsOwnNumberCanBeChosen)
{
    // Port 1 is an entry, so the scan tries it first whatever serial devices this machine has.
    VirtualReader reader(ports.path(), 1);
    ASSERT_TRUE(reader.isPlaced());
    EXPECT_EQ(
        text(request(R"({"op":"call","name":"ScanPorts","args":[1,1]})")[QLatin1String("result")]),
        R"({"Integer":1})");
    // The scan sends neither a change notice nor an event, so the count for the first row starts
    // from zero.
    EXPECT_TRUE(shell().takeUnsolicited().isEmpty());

    struct Row
    {
        const char *request;
        const char *reply;
        const char *changed; // the one property notice that precedes the reply, or nullptr
    };
    const Row rows[] = {
        // A host that connects the way it always does, on the port the scan just returned.
        {R"({"id":1,"op":"put","name":"DevicePort","value":1})",
         R"({"id":1,"ok":true,"result":{"Empty":null}})", "DevicePort"},
        {R"({"id":2,"op":"put","name":"DeviceSettings","value":"9600,N,8,1"})",
         R"({"id":2,"ok":true,"result":{"Empty":null}})", "DeviceSettings"},
        {R"({"id":3,"op":"put","name":"DeviceOpen","value":true})",
         R"({"id":3,"ok":true,"result":{"Empty":null}})", "DeviceOpen"},
        // Another port while this one is open.
        {R"({"id":4,"op":"put","name":"DevicePort","value":5})",
         R"({"error":{"description":"Port already open","number":8005},"id":4,"ok":false})",
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.request);
        // The full reply is compared, which covers the id, the success flag and the error text in
        // one go.
        EXPECT_EQ(text(request(row.request)), std::string(row.reply));
        const QList<QJsonObject> notices = shell().takeUnsolicited();
        if (row.changed) {
            ASSERT_EQ(notices.size(), 1);
            EXPECT_EQ(text(notices[0]),
                      QStringLiteral(R"({"changed":"%1","ctl":1})")
                          .arg(QLatin1String(row.changed))
                          .toStdString());
        } else {
            EXPECT_TRUE(notices.isEmpty()) << text(notices.value(0));
        }
    }
    // The refused put must leave the old number in place. Had 5 been stored before the check, it
    // would show here.
    EXPECT_EQ(text(request(R"({"op":"get","name":"DevicePort"})")[QLatin1String("result")]),
              R"({"Integer":1})");
    EXPECT_EQ(text(request(R"({"op":"get","name":"DeviceOpen"})")[QLatin1String("result")]),
              R"({"Boolean":true})");
    // The port really is open still.
    ASSERT_TRUE(reader.control(QStringLiteral("send hello\\r")));
    EXPECT_EQ(text(shell().nextLine()),
              R"({"args":[{"String":"hello\r"}],"ctl":1,"event":"OnDataReceived"})");
    expectCleanEnd();
}

// The start port is limited to the range 1 to 255: 0 becomes 1 and 300 becomes 255. The corrected
// number comes back in the by-reference argument. Even with a start of 255 the reader on port 1 is
// found.
TEST_F(VelorinShell, ScanPortsClampsItsStartPortAndFindsTheReader)
{
    // Port 1 is an entry, so it is tried first whatever serial devices this machine has.
    VirtualReader reader(ports.path(), 1);
    ASSERT_TRUE(reader.isPlaced());
    for (const auto &[start, clamped] : {std::pair{0, 1}, std::pair{300, 255}}) {
        SCOPED_TRACE(start);
        const QJsonObject r =
            request(QStringLiteral(R"({"op":"call","name":"ScanPorts","args":[%1,1]})")
                        .arg(start)
                        .toUtf8());
        EXPECT_EQ(text(r[QLatin1String("result")]), R"({"Integer":1})") << text(r);
        EXPECT_EQ(text(r[QLatin1String("byref")]),
                  QStringLiteral(R"([{"Integer":%1},{"Integer":1}])").arg(clamped).toStdString());
        // The scan announces nothing: its answer is only stored.
        EXPECT_TRUE(shell().takeUnsolicited().isEmpty());
        EXPECT_EQ(text(request(R"({"op":"get","name":"CommandOutput"})")[QLatin1String("result")]),
                  R"({"String":"OK\r"})");
        // Closes the port so the second round scans from the same state as the first. The notice
        // of this put is dropped, or the next round would count it.
        request(R"({"op":"put","name":"DeviceOpen","value":false})");
        shell().takeUnsolicited();
    }
    expectCleanEnd();
}

// Requests are served strictly one after another, even though a waiting send keeps reading the
// port. The get shows it: it returns the answer to the send before it, so it was not run until
// that send had finished.
TEST_F(VelorinShell, LinesThatArriveDuringARequestWaitTheirTurn)
{
    // The reader waits 300 ms before it answers, which leaves time for the next lines to arrive
    // while the send is still waiting.
    VirtualReader reader(ports.path(), 2, {QStringLiteral("--delay"), QStringLiteral("300")});
    ASSERT_TRUE(reader.isPlaced());
    openPortOf(reader);

    // The next lines arrive while the send waits for its answer. Were the get served inside
    // that wait, it would find CardData emptied by the send and not yet refilled.
    shell().send(R"({"id":1,"op":"call","name":"SendData","args":["0003"]})");
    // Once the reader has the command, the shell is certain to be inside the send. Writing the
    // lines earlier would not test the case.
    ASSERT_TRUE(reader.waitForReceived(1));
    // All three lines go out in one write, so the shell may find them together in a single read
    // and has to split them itself.
    shell().write(R"({"id":2,"op":"get","name":"CardData"})"
                  "\n"
                  R"({"id":3,"op":"pump","ms":50})"
                  "\n"
                  R"({"id":4,"op":"put","name":"Enabled","value":false})"
                  "\n");
    QList<QByteArray> lines;
    // Six lines are expected: the event, four replies and the notice of the last put. They are
    // read raw because request() would separate the notice from the replies. A line that does not
    // come is recorded as "(none)" and fails its comparison.
    for (int i = 0; i < 6; ++i)
        lines.append(shell().nextRawLine().value_or("(none)"));
    EXPECT_EQ(parse(lines[0])[QLatin1String("event")],
              QJsonValue(QStringLiteral("OnDataReceived")));
    EXPECT_EQ(parse(lines[1])[QLatin1String("id")], QJsonValue(1));
    EXPECT_EQ(lines[2], R"({"id":2,"ok":true,"result":{"String":"OK\r"}})");
    EXPECT_EQ(lines[3], R"({"id":3,"ok":true,"result":{"Empty":null}})");
    // The notice stands directly before the reply to its own put and after the two earlier
    // replies.
    EXPECT_EQ(lines[4], R"({"changed":"Enabled","ctl":1})");
    EXPECT_EQ(lines[5], R"({"id":4,"ok":true,"result":{"Empty":null}})");
    expectCleanEnd();
}

// --- end of input ---

TEST_F(VelorinShell, EndOfInputServesWhatIsQueuedClosesThePortsAndExitsZero)
{
    VirtualReader reader(ports.path(), 4);
    ASSERT_TRUE(reader.isPlaced());
    openPortOf(reader);

    // Input ends while a pump runs and while the reader keeps sending.
    shell().send(R"({"id":1,"op":"pump","ms":200})");
    // Queued behind the running pump. Its reply shows that the end of input does not discard lines
    // already received.
    shell().send(R"({"id":2,"op":"get","name":"DevicePort"})");
    ASSERT_TRUE(reader.control(QStringLiteral("send one\\r")));
    ASSERT_TRUE(reader.control(QStringLiteral("send two\\r")));
    EXPECT_EQ(shell().finish(), 0);
    QList<QJsonObject> lines;
    // The process has ended, so whatever it wrote is already there and no waiting time is needed.
    while (const std::optional<QByteArray> line = shell().nextRawLine(0))
        lines.append(parse(*line));
    QList<QJsonValue> ids;
    for (const QJsonObject &line : lines)
        if (line.contains(QLatin1String("id")))
            ids.append(line[QLatin1String("id")]);
    // Events and notices carry no id, so this leaves just the replies. How many of the reader's
    // two messages were delivered is not checked, since that depends on timing.
    EXPECT_EQ(ids, (QList<QJsonValue>{1, 2}));
    ASSERT_FALSE(lines.isEmpty());
    // The last thing the shell does is close the open port.
    EXPECT_EQ(text(lines.last()), R"({"changed":"DeviceOpen","ctl":1})");
    // Checked directly because finish() has already been called above, and expectCleanEnd() would
    // call it again.
    EXPECT_EQ(shell().standardError(), QByteArray());

    // The port is free again for another host.
    ShellProcess next(environment);
    // Uses the same port number and the same ports folder. The open below can succeed only if the
    // first shell has let go of the device.
    next.request(R"({"op":"put","name":"DevicePort","value":4})");
    EXPECT_EQ(next.request(R"({"op":"put","name":"DeviceOpen","value":true})")[QLatin1String("ok")],
              QJsonValue(true));
    EXPECT_EQ(next.finish(), 0);
}

// finish() is the first use of shell() in this test, so it starts the process and ends its input
// at once. The shell must not wait for a first line or print a greeting.
TEST_F(VelorinShell, AnEmptyInputEndsAtOnce)
{
    EXPECT_EQ(shell().finish(), 0);
    EXPECT_FALSE(shell().nextRawLine(0).has_value());
}

// --- long lines ---

TEST_F(VelorinShell, LongLinesAreServedAndTooLongOnesRefused)
{
    // A megabyte of text through a property and back.
    const QByteArray big(1 << 20, 'x');
    ASSERT_EQ(
        request(R"({"op":"put","name":"TermChar","value":")" + big + "\"}")[QLatin1String("ok")],
        QJsonValue(true));
    // Only the sizes are compared, so a failure does not print a megabyte of text.
    EXPECT_EQ(
        request(
            R"({"op":"get","name":"TermChar"})")[QLatin1String("result")][QLatin1String("String")]
            .toString()
            .size(),
        big.size());

    // One byte past the shell's limit the line is answered, before its end has come; the rest
    // of it is dropped as it comes, and the next line is served.
    shell().write(QByteArray(16 * 1024 * 1024 + 1, ' '));
    // The line has no end yet, so the reply must come from the length alone. The limit is 16 x
    // 1024 x 1024 = 16777216 bytes, and one more has been written. The long timeout allows for a
    // slow machine.
    const QJsonObject refused = shell().reply(60000);
    EXPECT_EQ(refused[QLatin1String("error")][QLatin1String("number")], QJsonValue(9003))
        << text(refused);
    EXPECT_EQ(refused[QLatin1String("error")][QLatin1String("description")],
              QJsonValue(QStringLiteral("Message too large: a line of more than 16777216 bytes")));
    // Finishes the oversized line. The {} belongs to the part that is dropped: if it were taken as
    // a request, it would be answered with an error, and the reply read next would not have the id
    // "next".
    shell().write(QByteArray(1024 * 1024, ' ') + "{}\n");
    shell().send(R"({"id":"next","op":"get","name":"DevicePort"})");
    EXPECT_EQ(shell().reply()[QLatin1String("id")], QJsonValue(QStringLiteral("next")));
    expectCleanEnd();
}

// --- the port map and the command line ---

TEST_F(VelorinShell, PortsListsTheEntriesOfThePortsFolder)
{
    VirtualReader reader(ports.path(), 6);
    ASSERT_TRUE(reader.isPlaced());
    // The list may also hold serial ports of the machine the test runs on, so the entry is
    // searched for by name and neither the length nor the order is checked.
    const QJsonArray list = request(R"({"op":"ports"})")[QLatin1String("result")].toArray();
    QJsonObject six;
    for (const QJsonValue &entry : list)
        if (entry[QLatin1String("name")] == QJsonValue(QStringLiteral("COM6")))
            six = entry.toObject();
    EXPECT_EQ(six[QLatin1String("number")], QJsonValue(6)) << text(list);
    // The canonical path resolves links, so the reply must name the device itself and not the
    // entry in the ports folder.
    EXPECT_EQ(six[QLatin1String("devicePath")].toString(),
              QFileInfo(reader.devicePath()).canonicalFilePath());
    // The text depends on the system, so it is only required to be there.
    EXPECT_FALSE(six[QLatin1String("description")].toString().isEmpty());
    expectCleanEnd();
}

// Runs the program directly and without the fixture, because both calls end by themselves and no
// protocol line is exchanged.
TEST(VelorinShellCommandLine, HelpPrintsTheProtocolAndUnknownArgumentsAreRefused)
{
    QProcess help;
    help.start(QStringLiteral(VELORIN_BIN_DIR "/velorin-shell"), {QStringLiteral("--help")});
    // Gives false if the program cannot be started or is still running after 20 seconds, so the
    // exit code below is read only from a finished process.
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray out = help.readAllStandardOutput();
    // Each op must appear in the help in the form a client would type it, such as "op":"get". An
    // op added to the protocol should be added to this list too.
    for (const char *op : {"get", "put", "call", "mode", "pump", "resize", "new", "typeinfo",
                           "init", "load", "save", "ports"})
        EXPECT_TRUE(out.contains(QByteArray("\"op\":\"") + op + '"')) << op;

    QProcess wrong;
    wrong.start(QStringLiteral(VELORIN_BIN_DIR "/velorin-shell"), {QStringLiteral("--frobnicate")});
    ASSERT_TRUE(wrong.waitForFinished(20000));
    // Exit code 2 sets a wrong command line apart from the 0 of a normal end, and the message on
    // stderr has to name the argument that was refused.
    EXPECT_EQ(wrong.exitCode(), 2);
    EXPECT_TRUE(wrong.readAllStandardError().contains("--frobnicate"));
}

} // namespace
