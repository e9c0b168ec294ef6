/*
 * Checks the typed JSON form of automation values and the property bag that is saved in it. The
 * TypedJson tests turn values into JSON and text and back, and compare the result with SameValue;
 * the list in values() serves these round trips and the bag's own. Failures show in two ways:
 * fromTypedJson fills an error string, while toTypedJson, toTypedJsonText and the bag's load and
 * save throw RuntimeError. The bag tests work on files in a temporary folder and also check that a
 * failed load leaves the bag, and a failed save the old file, as it was.
 */
#include <support/same_value.h>

#include <velorin/automation.h>
#include <velorin/file_property_bag.h>
#include <velorin/runtime_error.h>
#include <velorin/typed_json.h>

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <limits>

#include <sys/stat.h>

using namespace velorin;
using velorin::testing::SameValue;

namespace {

QVariant text(const QString &s) { return QVariant(s); }

// Every automation type, with the values most likely to lose something on the way.
const QList<std::pair<const char *, QVariant>> &values()
{
    // The names also serve as keys when the whole list goes into a property bag, so they must stay
    // unique: two equal names would become one entry and the count there would be off. Several
    // values would change type without their tag: a bare 2 reads back as an Integer, not as the
    // Double 2.0.
    static const QList<std::pair<const char *, QVariant>> list = {
        {"Empty", QVariant()},
        {"Null", makeNull()},
        {"Boolean true", makeBoolean(true)},
        {"Boolean false", makeBoolean(false)},
        {"Integer 0", makeInteger(0)},
        {"Integer min", makeInteger(-32768)},
        {"Integer max", makeInteger(32767)},
        {"Long 0", makeLong(0)},
        {"Long 5", makeLong(5)},
        {"Long min", makeLong(std::numeric_limits<qint32>::min())},
        {"Long max", makeLong(std::numeric_limits<qint32>::max())},
        {"Double 2.5", QVariant(2.5)},
        {"Double whole", QVariant(2.0)},
        {"Double 0.1", QVariant(0.1)},
        {"Double 1/3", QVariant(1.0 / 3.0)},
        {"Double max", QVariant(std::numeric_limits<double>::max())},
        {"Double denormal", QVariant(std::numeric_limits<double>::denorm_min())},
        {"Double -0", QVariant(-0.0)},
        {"Double NaN", QVariant(std::numeric_limits<double>::quiet_NaN())},
        {"Double infinity", QVariant(std::numeric_limits<double>::infinity())},
        {"Double -infinity", QVariant(-std::numeric_limits<double>::infinity())},
        {"String empty", text(QString())},
        {"String CR", text(QStringLiteral("\r"))},
        {"String controls", text(QString(QChar(0)) + QStringLiteral("\t\n\x1b\"\\/"))},
        {"String non-ASCII", text(QStringLiteral("Größe 日本 😀"))},
        {"String lone surrogate", text(QString(QChar(0xD800)) + QStringLiteral("x"))},
        // Qt's JSON reader takes U+FEFF that starts a string for a byte order mark.
        {"String byte order marks",
         text(QString(QChar(0xFEFF)) + QStringLiteral("x") + QChar(0xFEFF))},
        {"String that looks typed", text(QStringLiteral("{\"Integer\":3}"))},
        {"Array empty", QVariant(QVariantList())},
        {"Array nested",
         QVariant(QVariantList{makeInteger(1), QVariant(),
                               QVariant(QVariantList{text("x"), makeNull(), makeLong(7)}),
                               makeBoolean(false)})},
    };
    return list;
}

TEST(TypedJson, EveryValueRoundTripsExactlyThroughJsonText)
{
    for (const auto &[name, value] : values()) {
        SCOPED_TRACE(name);
        // The value is wrapped in an array because a QJsonDocument holds only an array or an
        // object at its top.
        const QByteArray bytes = QJsonDocument(QJsonArray{toTypedJson(value)}).toJson();
        // Starts out filled, so the check below also shows that a successful read clears it.
        QString error = QStringLiteral("not cleared");
        // Parsed with jsonDocumentFromText rather than QJsonDocument::fromJson, on account of the
        // listed string that starts with U+FEFF.
        const QVariant back = fromTypedJson(jsonDocumentFromText(bytes).array().at(0), &error);
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
        EXPECT_TRUE(SameValue(value, back));
    }
}

// The text form is written directly; it must be the document's form to the byte, for every
// value and every UTF-16 unit (escapes, multi-byte forms, pairs and unpaired surrogates).
TEST(TypedJson, TheTextFormIsByteForByteWhatTheDocumentWrites)
{
    // The reference text: the document writes the value inside an array and the two brackets are
    // cut off. For Integer 3, the 15 bytes [{"Integer":3}] become the 13 between the brackets.
    const auto documentText = [](const QVariant &value) {
        const QByteArray wrapped =
            QJsonDocument(QJsonArray{toTypedJson(value)}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    };
    for (const auto &[name, value] : values()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(toTypedJsonText(value), documentText(value));
    }
    // Plain runs are written up to eight units at a time: every unit is tried at every place of
    // such a run (spaced by one to seven plain characters).
    const QString plain = QStringLiteral("abcdefg");
    // With spacing 3, unit u stands at index 4u, behind three plain characters. The letters
    // between also keep the surrogates from 0xD800 to 0xDFFF apart, so in this loop each of them
    // is unpaired.
    for (qsizetype spacing = 1; spacing <= plain.size(); ++spacing) {
        const QString spacer = plain.left(spacing);
        QString every;
        // The counter is wider than a UTF-16 unit on purpose: a char16_t would wrap from 0xFFFF to
        // 0 and the loop would never end.
        for (char32_t u = 0; u <= 0xFFFF; ++u)
            every += QChar(char16_t(u)) + spacer;
        // Surrogates side by side, which the loop above never makes: two valid pairs, the second
        // being the highest code point U+10FFFF, then a low and a high one in the wrong order. The
        // last one ends the string, so the writer meets a high surrogate with nothing after it.
        every += QString(QChar(0xD83D)) + QChar(0xDE00) + QChar(0xDBFF) + QChar(0xDFFF)
            + QChar(0xDC00) + QChar(0xD800);
        EXPECT_EQ(toTypedJsonText(QVariant(every)), documentText(QVariant(every)));
    }
    EXPECT_THROW(toTypedJsonText(QVariant(QDate(2024, 1, 1))), RuntimeError);
}

TEST(TypedJson, ReadsTheTypedAndTheShortForms)
{
    // A bare whole number takes the narrowest type that holds it: 32767 is the last Integer, 32768
    // becomes a Long and 2147483648, one past the largest Long, a Double. A type tag overrides
    // this, so {"Double":5} stays a Double. Elements of a typed array may use either form.
    const QList<std::pair<const char *, QVariant>> cases = {
        {R"({"Empty":null})", QVariant()},
        {R"({"Null":null})", makeNull()},
        {R"({"Boolean":true})", makeBoolean(true)},
        {R"({"Integer":5})", makeInteger(5)},
        {R"({"Long":5})", makeLong(5)},
        {R"({"Double":5})", QVariant(5.0)},
        {R"({"Double":"-0"})", QVariant(-0.0)},
        {R"({"String":"5"})", text("5")},
        {R"({"Array":[{"Integer":1},"a",null]})",
         QVariant(QVariantList{makeInteger(1), text("a"), QVariant()})},
        {R"("text")", text("text")},
        {R"(false)", makeBoolean(false)},
        {R"(null)", QVariant()},
        {R"(5)", makeInteger(5)},
        {R"(-32768)", makeInteger(-32768)},
        {R"(32768)", makeLong(32768)},
        {R"(-2147483648)", makeLong(std::numeric_limits<qint32>::min())},
        {R"(2147483648)", QVariant(2147483648.0)},
        {R"(2.5)", QVariant(2.5)},
        {R"([1,[true]])",
         QVariant(QVariantList{makeInteger(1), QVariant(QVariantList{makeBoolean(true)})})},
    };
    for (const auto &[json, expected] : cases) {
        SCOPED_TRACE(json);
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
        // Guards the table itself: a case that is not valid JSON would otherwise reach
        // fromTypedJson as an undefined value.
        ASSERT_TRUE(document.isArray());
        QString error;
        EXPECT_TRUE(SameValue(expected, fromTypedJson(document.array().at(0), &error)));
        EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
    }
}

TEST(TypedJson, MalformedValuesFailNamingTheOffendingPart)
{
    // The message leads to the bad part through member names and indexes counted from 0. In
    // {"Array":[1,{"Integer":"x"}]} the second element is at fault, hence Array[1].Integer; in a
    // short-form array the path is just [1].
    const QList<std::pair<const char *, const char *>> cases = {
        {R"({"Integer":32768})",
         "Integer: expected a whole number from -32768 to 32767, found 32768"},
        {R"({"Integer":2.5})", "found 2.5"},
        {R"({"Long":2147483648})", "from -2147483648 to 2147483647"},
        {R"({"Boolean":"yes"})", "Boolean: expected true or false, found a string"},
        {R"({"Double":"many"})", "\"NaN\""},
        {R"({"String":5})", "String: expected a string"},
        {R"({"Empty":0})", "Empty: expected null"},
        {R"({"Date":"2024-01-01"})", "unknown type \"Date\""},
        {R"({"Integer":1,"Long":1})", "exactly one member"},
        {R"({})", "exactly one member"},
        {R"({"Array":[1,{"Integer":"x"}]})", "Array[1].Integer: expected a whole number"},
        {R"([1,{"Foo":1}])", "[1]: unknown type \"Foo\""},
    };
    for (const auto &[json, fragment] : cases) {
        SCOPED_TRACE(json);
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
        ASSERT_TRUE(document.isArray());
        QString error;
        const QVariant value = fromTypedJson(document.array().at(0), &error);
        // An invalid QVariant alone does not prove a failure, as it is also what a correct Empty
        // reads as. The error text tells the two apart, so callers have to look at it.
        EXPECT_FALSE(value.isValid());
        EXPECT_TRUE(error.contains(QString::fromUtf8(fragment))) << qPrintable(error);
    }
}

// An array nested in depth - 1 arrays around one Integer.
QVariant nestedArray(int depth)
{
    QVariant value = makeInteger(7);
    // Each pass puts one more array around the value: depth 2 gives [[7]], depth 0 the bare
    // Integer.
    for (int i = 0; i < depth; ++i)
        value = QVariantList{value};
    return value;
}

TEST(TypedJson, ArraysNestAtMost64LevelsBothWays)
{
    // 64 levels round-trip, and their text stays within what common JSON readers take.
    const QJsonValue deepest = toTypedJson(nestedArray(64));
    const QByteArray text = QJsonDocument(QJsonArray{deepest}).toJson(QJsonDocument::Compact);
    // Counts the opening brackets of the whole text, the one of the wrapping array included.
    EXPECT_LT(text.count('['), 200);
    QString error;
    EXPECT_TRUE(SameValue(nestedArray(64),
                          fromTypedJson(QJsonDocument::fromJson(text).array().at(0), &error)));
    EXPECT_TRUE(error.isEmpty()) << qPrintable(error);

    // One more is refused, in the typed and in the short form.
    try {
        toTypedJson(nestedArray(65));
        // Reached only if nothing was thrown; without it, a missing error would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), TypeMismatch);
        EXPECT_TRUE(e.description().contains(QLatin1String("deeper than 64")))
            << qPrintable(e.description());
    }
    // The text opens 66 arrays, but the outermost is only the wrapper that at(0) takes off, which
    // leaves 65 levels in the short form.
    const QJsonDocument tooDeep =
        QJsonDocument::fromJson("[" + QByteArray(65, '[') + QByteArray(65, ']') + "]");
    // The first value puts 64 typed levels into one bare array. It is refused at 65 only if typed
    // and short levels count towards the same limit.
    for (const QJsonValue &json :
         {QJsonValue(QJsonArray{toTypedJson(nestedArray(64))}), tooDeep.array().at(0)}) {
        EXPECT_FALSE(fromTypedJson(json, &error).isValid());
        EXPECT_TRUE(error.contains(QLatin1String("arrays nest deeper than 64 levels")))
            << qPrintable(error);
    }
}

TEST(TypedJson, AValueOfNoAutomationTypeHasNoTypedForm)
{
    // The date is tried alone and behind a valid element, so the check has to reach into arrays
    // and still name the type at fault.
    for (const QVariant &value :
         {QVariant(QDate(2024, 1, 1)),
          QVariant(QVariantList{makeInteger(1), QVariant(QDate(2024, 1, 1))})}) {
        try {
            toTypedJson(value);
            ADD_FAILURE() << "no error";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), TypeMismatch);
            EXPECT_TRUE(e.description().contains(QStringLiteral("QDate")))
                << qPrintable(e.description());
        }
    }
}

// GoogleTest makes a new fixture object for every test, and QTemporaryDir removes its folder when
// destroyed. The tests can therefore all use names such as form1.json without meeting each other's
// files.
class FilePropertyBagTest : public ::testing::Test
{
protected:
    // Only builds the absolute path and creates nothing, which the case of the missing file relies
    // on.
    QString path(const char *name) const { return m_folder.filePath(QString::fromUtf8(name)); }

    // The file is closed, and so flushed, when out goes out of scope; a load right after the call
    // sees all the bytes. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    void writeFile(const QString &file, const QByteArray &bytes) const
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    QTemporaryDir m_folder;
};

TEST_F(FilePropertyBagTest, KeepsEveryValueAndCharacterInAPrivateFile)
{
    FilePropertyBag out;
    for (const auto &[name, value] : values())
        out.write(QString::fromUtf8(name), value, QVariant());
    out.save(path("form1.json"));
    // Qt's User bits tell what the current user may do, which depends on who runs the test. With
    // them masked out, the comparison is about the file's own mode: read and write for the owner,
    // nothing for group or others.
    const QFileDevice::Permissions userBits =
        QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;
    EXPECT_EQ(QFile::permissions(path("form1.json")) & ~userBits,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    FilePropertyBag in;
    // An entry that is not in the file, to show that load replaces the contents of the bag and
    // does not merge into them.
    in.write(QStringLiteral("left over"), makeInteger(1), QVariant());
    in.load(path("form1.json"));
    EXPECT_FALSE(in.contains(QStringLiteral("left over")));
    EXPECT_EQ(in.entries().size(), values().size());
    // The default is a string that no listed value equals, so a lost entry shows up even for
    // Empty, which an invalid default would hide.
    for (const auto &[name, value] : values())
        EXPECT_TRUE(SameValue(value, in.read(QString::fromUtf8(name), QStringLiteral("absent"))))
            << name;
}

TEST_F(FilePropertyBagTest, WritesOneTypedValuePerKey)
{
    FilePropertyBag bag;
    bag.write(QStringLiteral("DevicePort"), makeInteger(3), makeInteger(1));
    // The value equals its default and is still expected in the file: save does not leave out
    // entries that match their defaults.
    bag.write(QStringLiteral("TermChar"), text(QStringLiteral("\r")), text(QStringLiteral("\r")));
    bag.save(path("form1.json"));

    QFile file(path("form1.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as parsed objects, so neither the spacing nor the order of the members in the file
    // matters.
    const QJsonObject expected{{"DevicePort", QJsonObject{{"Integer", 3}}},
                               {"TermChar", QJsonObject{{"String", "\r"}}}};
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(), expected);
}

TEST_F(FilePropertyBagTest, BadFilesFailNamingTheFileAndLeaveTheBagAsItWas)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> content; // none: no such file
        qint32 error;
        const char *fragment;
    };
    // The truncated text is 27 bytes long and lacks its last brace, so offset 27 is its end, where
    // the parser ran out of input. The file that is absent has a different error number from those
    // that are there but hold the wrong content.
    const QList<Case> cases = {
        {"missing.json", std::nullopt, PathFileAccessError, "No such file or directory"},
        {"truncated.json", QByteArray(R"({"DevicePort":{"Integer":3})"), InvalidFileFormat,
         "at offset 27"},
        {"empty.json", QByteArray(), InvalidFileFormat, "not valid JSON"},
        {"list.json", QByteArray("[1,2]"), InvalidFileFormat, "does not hold an object"},
        {"value.json", QByteArray(R"({"TermChar":{"String":"\r"},"DevicePort":{"Integer":70000}})"),
         InvalidFileFormat, "bad value under \"DevicePort\": Integer: expected a whole number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(c.name);
        // An empty QByteArray still counts as content and makes a file of 0 bytes; only nullopt
        // leaves the file out.
        if (c.content)
            writeFile(file, *c.content);
        FilePropertyBag bag;
        bag.write(QStringLiteral("Enabled"), makeBoolean(false), makeBoolean(true));
        try {
            bag.load(file);
            ADD_FAILURE() << "the load succeeded";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), c.error);
            EXPECT_TRUE(e.description().contains(file)) << qPrintable(e.description());
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.fragment)))
                << qPrintable(e.description());
        }
        // The one entry must have survived with its value. The load may thus change the bag only
        // once the whole file has proved good.
        ASSERT_EQ(bag.entries().size(), 1);
        EXPECT_TRUE(SameValue(makeBoolean(false), bag.read(QStringLiteral("Enabled"), QVariant())));
    }
}

TEST_F(FilePropertyBagTest, OnlyRegularFilesOfAtMostOneMebibyteAreRead)
{
    // No process ever writes to this FIFO, so a plain blocking open for reading would wait
    // forever. A load that did so would hang the test instead of failing it.
    const QString fifo = path("fifo.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Reading /dev/zero never reaches an end, so the kind of file has to be settled before its
    // content is read. The expected message speaks of the device, which means that the link is
    // followed.
    const QString linkToZero = path("zero.json");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), linkToZero));
    // Valid JSON, but past the size no property file reaches.
    const QString large = path("large.json");
    // The text around the 1048576 letters adds 8 bytes, so the file has 1048584, just over the
    // limit that the message names.
    writeFile(large, "{\"a\":\"" + QByteArray(1024 * 1024, 'x') + "\"}");

    struct Case
    {
        QString file;
        const char *fragment;
    };
    // Reading /dev/null would give no bytes, as an empty file does; the message must still name
    // the device rather than complain about the JSON.
    const Case cases[] = {
        {fifo, "it is a FIFO, not a regular file"},
        {linkToZero, "it is a character device, not a regular file"},
        {QStringLiteral("/dev/null"), "it is a character device, not a regular file"},
        {large, "is larger than 1048576 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        FilePropertyBag bag;
        bag.write(QStringLiteral("Enabled"), makeBoolean(false), makeBoolean(true));
        try {
            bag.load(c.file);
            ADD_FAILURE() << "the load succeeded";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), InvalidFileFormat);
            EXPECT_TRUE(e.description().contains(c.file)) << qPrintable(e.description());
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.fragment)))
                << qPrintable(e.description());
        }
        // As with bad content, a refused file leaves the bag with its one entry.
        EXPECT_EQ(bag.entries().size(), 1);
    }

    // A link to a regular file is read like the file.
    FilePropertyBag saved;
    saved.write(QStringLiteral("DevicePort"), makeInteger(3), makeInteger(1));
    saved.save(path("form1.json"));
    ASSERT_TRUE(QFile::link(path("form1.json"), path("linked.json")));
    FilePropertyBag back;
    back.load(path("linked.json"));
    EXPECT_TRUE(SameValue(makeInteger(3), back.read(QStringLiteral("DevicePort"), QVariant())));
}

TEST_F(FilePropertyBagTest, AFileThatCannotBeWrittenFailsNamingItAndKeepsTheOldOne)
{
    // A regular file stands where the path needs a folder. This stops the save for root too, which
    // a folder without write permission would not.
    writeFile(path("folder"), "not a folder");
    const QString inside = path("folder") + QStringLiteral("/form1.json");
    FilePropertyBag bag;
    bag.write(QStringLiteral("DevicePort"), makeInteger(3), makeInteger(1));
    try {
        bag.save(inside);
        ADD_FAILURE() << "the save succeeded";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), PathFileAccessError);
        EXPECT_TRUE(e.description().contains(inside)) << qPrintable(e.description());
    }

    // A value with no typed form stops the save before the file is touched.
    bag.save(path("form1.json"));
    // The bag takes the date without complaint; the missing typed form comes up only in save.
    bag.write(QStringLiteral("Date"), QDate(2024, 1, 1), QVariant());
    EXPECT_THROW(bag.save(path("form1.json")), RuntimeError);
    FilePropertyBag back;
    back.load(path("form1.json"));
    // One entry and not two: the file is still the one from the first save, neither emptied nor
    // partly rewritten.
    EXPECT_EQ(back.entries().size(), 1);
}

} // namespace
