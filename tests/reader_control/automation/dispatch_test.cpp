/*
 * Checks that a call made by member name or by dispatch id does the same as the direct call on the
 * C++ face. Each row of calls() pairs host-style arguments with a direct call; run() makes a fresh
 * control for it, and the result, error, written-back arguments and announced changes are gathered
 * in an Outcome and compared. The card fields are shared by the whole thread, so run() and the
 * Dispatch fixture reset them before a control gets its defaults. The remaining tests pin down
 * conversions, access errors, absent optional arguments and misuse with values written out in
 * their rows.
 */
#include <support/recording_site.h>
#include <support/scoped_user_folders.h>

#include "control/modBluetooth_p.h"

#include <velorin/automation.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>
#include <optional>

using namespace velorin;
using velorin::testing::RecordingSite;

namespace {

// Members that save settings or list ports must not touch the user's own folders.
class IsolatedUserFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Built only when the tests begin; as a plain member it would be made during static
        // initialisation, before main() runs.
        m_folders.emplace();
        m_folders->setConfigFolder(m_dir.filePath("config"));
        m_folders->setPortsFolder(m_dir.filePath("ports"));
    }
    // Put back while the library is still whole: an environment is deleted only when the
    // program's statics go.
    void TearDown() override { m_folders.reset(); }

private:
    QTemporaryDir m_dir;
    std::optional<velorin::testing::ScopedUserFolders> m_folders;
};
// Registers the environment before main() runs, which needs an initialiser at namespace scope.
// GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto *const isolatedFolders =
    ::testing::AddGlobalTestEnvironment(new IsolatedUserFolders);

bool sameVariant(const QVariant &a, const QVariant &b)
{
    // QVariant compares numbers by value across types, so an int 2 equals a double 2.0. The type
    // is compared first because the type a host gets back is part of what the tests check.
    return a.metaType() == b.metaType() && a == b;
}

QString show(const QVariant &v)
{
    return QStringLiteral("%1 %2").arg(varTypeName(varTypeOf(v)), v.toString());
}

// What one call did, seen from the host.
struct Outcome
{
    bool ok = true;
    QVariant value;
    qint32 number = 0;
    QString description;
    QVariantList args; // the caller's arguments after the call
    QStringList changes;

    bool operator==(const Outcome &o) const
    {
        if (ok != o.ok || number != o.number || description != o.description || changes != o.changes
            || args.size() != o.args.size() || !sameVariant(value, o.value))
            return false;
        for (qsizetype i = 0; i < args.size(); ++i)
            if (!sameVariant(args.at(i), o.args.at(i)))
                return false;
        return true;
    }
};

// GoogleTest finds this by its name and parameter type and uses it to print both sides of a failed
// comparison.
void PrintTo(const Outcome &o, std::ostream *os)
{
    QStringList args;
    for (const QVariant &a : o.args)
        args << show(a);
    *os << (o.ok ? "ok " : "failed ") << o.number << " \"" << o.description.toStdString()
        << "\" value [" << show(o.value).toStdString() << "] args ["
        << args.join(", ").toStdString() << "] changes [" << o.changes.join(",").toStdString()
        << "]";
}

// One call of the table: the arguments a host passes and the same call made on the C++ face.
// The direct call writes its by-reference variables into args as the interface says they return.
struct Call
{
    const char *member;
    MemberKind kind;
    QVariantList args;
    std::function<QVariant(ctlVelorin &, QVariantList &args)> direct;
};

QVariant v(const QString &s) { return QVariant(s); }

// The name serves twice, as the text dispatch looks up and as the C++ getter called, so the two
// cannot drift apart.
#define GET(Name)                                                                                  \
    Call                                                                                           \
    {                                                                                              \
#Name, MemberKind::PropertyGet,                                                            \
            {}, [](ctlVelorin & c, QVariantList &) { return QVariant::fromValue(c.Name()); }       \
    }
// Given is what the host passes and Direct the value it must turn into: PUT(FSignStatus, 3.5, 4)
// says that putting 3.5 has the effect of setting 4 directly. The empty variant returned stands
// for a put that yields no value.
#define PUT(Name, Given, Direct)                                                                                       \
    Call                                                                                                               \
    {                                                                                                                  \
#Name, MemberKind::PropertyPut, {Given}, [](ctlVelorin &c, QVariantList &) { c.set##Name(Direct); return QVariant(); } \
    }

const QList<Call> &calls()
{
    // 21 properties with a get and a put and 19 methods make 61 rows for 40 members. Many
    // arguments are given in another type than the member takes, so the rows also hold the
    // conversion rules: the string "2" and the double 2.5 both become 2, 3.5 becomes 4 because
    // halves go to the even neighbour, and True becomes -1.
    static const QList<Call> list = {
        GET(Enabled),
        PUT(Enabled, v("False"), false),
        GET(CardData),
        PUT(CardData, 12, QStringLiteral("12")),
        GET(CardDataMasked),
        PUT(CardDataMasked, v("x"), QStringLiteral("x")),
        {"ClearBuffer",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) {
             c.ClearBuffer();
             return QVariant();
         }},
        GET(DeviceSerialNum),
        PUT(DeviceSerialNum, 42, QStringLiteral("42")),
        GET(DUKPTKSN),
        PUT(DUKPTKSN, v("K1"), QStringLiteral("K1")),
        {"FindElement",
         MemberKind::Method,
         {v("2"), v(";"), 0.0, 4},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.FindElement(2, ";", 0, "4")); }},
        {"FindElementMasked",
         MemberKind::Method,
         {2, v("="), v("1"), v(";"), true},
         [](ctlVelorin &c, QVariantList &a) {
             QVariant back(true);
             // The guard writes back after the return value is computed, and also when the call
             // throws. Arguments are compared for failed calls too, so a plain assignment after
             // the call would be skipped by an exception and leave the host's value in args.
             auto writeBack = qScopeGuard([&] { a[4] = back; });
             return QVariant(c.FindElementMasked(2, "=", 1, ";", &back));
         }},
        {"GetFName",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.GetFName()); }},
        {"GetFNameMasked",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.GetFNameMasked()); }},
        {"GetLName",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.GetLName()); }},
        {"GetLNameMasked",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.GetLNameMasked()); }},
        {"GetTrack",
         MemberKind::Method,
         {v("2")},
         [](ctlVelorin &c, QVariantList &a) {
             // The host's string "2" comes back as the Integer 2: a by-reference argument returns
             // in the parameter's type, even when the member leaves the value alone.
             qint16 track = 2;
             auto writeBack = qScopeGuard([&] { a[0] = makeInteger(track); });
             return QVariant(c.GetTrack(track));
         }},
        {"GetTrackMasked",
         MemberKind::Method,
         {2.5},
         [](ctlVelorin &c, QVariantList &a) {
             qint16 track = 2;
             auto writeBack = qScopeGuard([&] { a[0] = makeInteger(track); });
             return QVariant(c.GetTrackMasked(track));
         }},
        GET(FSignData),
        PUT(FSignData, QVariant(QVariantList{1, 2}), QVariant(QVariantList{1, 2})),
        GET(FSignLen),
        PUT(FSignLen, v("4"), 4),
        GET(FSignStatus),
        PUT(FSignStatus, 3.5, 4),
        GET(DeviceOpen),
        PUT(DeviceOpen, 0, false),
        {"SaveDefSetting",
         MemberKind::Method,
         {v("Port"), 3},
         [](ctlVelorin &c, QVariantList &a) {
             // Both parameters are strings by reference, so the number 3 goes in as "3" and comes
             // back as a string.
             QString key = "Port", setting = "3";
             auto writeBack = qScopeGuard([&] { a = {key, setting}; });
             return makeBoolean(c.SaveDefSetting(key, setting));
         }},
        {"GetDefSetting",
         MemberKind::Method,
         {v("Port")},
         [](ctlVelorin &c, QVariantList &a) {
             QString key = "Port";
             auto writeBack = qScopeGuard([&] { a[0] = key; });
             // The host gives no default in this row; std::nullopt is how the C++ face says so,
             // which differs from an empty variant.
             return QVariant(c.GetDefSetting(key, std::nullopt));
         }},
        GET(SessionID),
        PUT(SessionID, v("S"), QVariant(QStringLiteral("S"))),
        {"SessionIDHexString",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.SessionIDHexString()); }},
        GET(CommandOutput),
        PUT(CommandOutput, v("x"), QStringLiteral("x")),
        GET(Track1Length),
        PUT(Track1Length, makeInteger(7), 7),
        GET(Track1LengthMasked),
        PUT(Track1LengthMasked, v("8"), 8),
        GET(Track2Length),
        PUT(Track2Length, 2.5, 2),
        GET(Track2LengthMasked),
        PUT(Track2LengthMasked, true, -1),
        GET(Track3Length),
        PUT(Track3Length, 9, 9),
        GET(Track3LengthMasked),
        PUT(Track3LengthMasked, v("10"), 10),
        {"SendDataSync",
         MemberKind::Method,
         {3, QVariant()},
         [](ctlVelorin &c, QVariantList &a) {
             // An untyped by-reference argument: it starts as the host's empty variant and takes
             // whatever type the member puts into it.
             QVariant result;
             auto writeBack = qScopeGuard([&] { a[1] = result; });
             return makeBoolean(c.SendDataSync("3", result));
         }},
        {"SendDataSyncWlen",
         MemberKind::Method,
         {v("000103"), v("old")},
         [](ctlVelorin &c, QVariantList &a) {
             QVariant result(QStringLiteral("old"));
             auto writeBack = qScopeGuard([&] { a[1] = result; });
             return makeBoolean(c.SendDataSyncWlen("000103", result));
         }},
        {"SendData",
         MemberKind::Method,
         {v("0003")},
         [](ctlVelorin &c, QVariantList &a) {
             QString data = "0003";
             auto writeBack = qScopeGuard([&] { a[0] = data; });
             return makeBoolean(c.SendData(data));
         }},
        {"SendDataWlen",
         MemberKind::Method,
         {12},
         [](ctlVelorin &c, QVariantList &a) {
             QString data = "12";
             auto writeBack = qScopeGuard([&] { a[0] = data; });
             return makeBoolean(c.SendDataWlen(data));
         }},
        GET(DeviceSettings),
        PUT(DeviceSettings, v("19200,E,7,1"), QStringLiteral("19200,E,7,1")),
        GET(DevicePort),
        PUT(DevicePort, v("5"), 5),
        GET(RXTimeOut),
        PUT(RXTimeOut, 800.4, 800),
        GET(TermChar),
        PUT(TermChar, 10, QStringLiteral("10")),
        {"FSignDataHexString",
         MemberKind::Method,
         {},
         [](ctlVelorin &c, QVariantList &) { return QVariant(c.FSignDataHexString()); }},
        {"Wait",
         MemberKind::Method,
         {0.4},
         [](ctlVelorin &c, QVariantList &a) {
             qint16 seconds = 0;
             auto writeBack = qScopeGuard([&] { a[0] = makeInteger(seconds); });
             return makeBoolean(c.Wait(seconds));
         }},
        {"ScanPorts",
         MemberKind::Method,
         {0, v("1")},
         [](ctlVelorin &c, QVariantList &a) {
             qint16 start = 0, timeout = 1;
             auto writeBack = qScopeGuard([&] { a = {makeInteger(start), makeInteger(timeout)}; });
             return makeInteger(c.ScanPorts(start, timeout));
         }},
    };
    return list;
}

#undef GET
#undef PUT

// Each call starts from the same thread-wide card fields and a fresh control.
template <typename F>
Outcome run(bool userMode, F &&call)
{
    // The order matters. The card fields outlive a control and would carry over from the run
    // before, the mode is set before the control is made, and the site is declared before the
    // control, which is built with its address, so that it is destroyed later. Changes recorded
    // during the setup count too, which does not upset a comparison because the runs compared
    // share that start.
    cardFields() = CardFields{};
    RecordingSite site;
    site.userMode = userMode;
    ctlVelorin control(&site);
    control.InitProperties();
    Outcome out = call(control);
    out.changes = site.changes;
    return out;
}

Outcome fromDispatch(const DispatchResult &r, const QVariantList &args)
{
    Outcome out;
    out.ok = r.ok();
    out.value = r.value;
    out.number = r.number;
    out.description = r.description;
    out.args = args;
    if (!r.ok()) {
        // A failed call made through dispatch carries both a status and an error number, and the
        // one must be derived from the other. The direct call has no status, so this is checked
        // here and left out of Outcome.
        EXPECT_EQ(r.status, dispatchStatusFor(r.number)) << r.description.toStdString();
    }
    return out;
}

DispatchResult byName(ctlVelorin &c, const Call &call, QVariantList &args)
{
    const QString name = QString::fromLatin1(call.member);
    switch (call.kind) {
    case MemberKind::PropertyGet: return getProperty(c, name);
    case MemberKind::PropertyPut: return putProperty(c, name, args.value(0));
    case MemberKind::Method: return callMethod(c, name, args);
    }
    return {};
}

// One call made on the C++ face, by name and by id, from the same starting state.
void expectSameOutcome(const MemberInfo &member, const Call &call, bool userMode)
{
    SCOPED_TRACE(::testing::Message()
                 << member.name << (call.kind == MemberKind::PropertyPut ? " put" : "")
                 << (userMode ? " at run time" : " at design time"));
    const Outcome direct = run(userMode, [&](ctlVelorin &c) {
        Outcome out;
        out.args = call.args;
        // The C++ face reports failure by throwing, dispatch by returning; turning the exception
        // into number and description gives both the same shape.
        try {
            out.value = call.direct(c, out.args);
        } catch (const RuntimeError &e) {
            out.ok = false;
            out.number = e.number();
            out.description = e.description();
        }
        if (call.kind == MemberKind::PropertyPut)
            out.args = call.args; // a put's argument is by value
        return out;
    });
    const Outcome named = run(userMode, [&](ctlVelorin &c) {
        // A copy for each run, since the call may write into it and the next run needs the
        // arguments as given.
        QVariantList args = call.args;
        return fromDispatch(byName(c, call, args), args);
    });
    const Outcome byId = run(userMode, [&](ctlVelorin &c) {
        QVariantList args = call.args;
        return fromDispatch(invoke(c, member.dispId, call.kind, args), args);
    });
    EXPECT_EQ(named, direct);
    EXPECT_EQ(byId, direct);
    // The declared result type is checked only after success. Void means no value at all, and
    // Variant may hold any type, so nothing is asked of it.
    if (byId.ok) {
        const VarType expected = member.resultFor(call.kind);
        if (expected == VarType::Void) {
            EXPECT_FALSE(byId.value.isValid());
        } else if (expected != VarType::Variant) {
            EXPECT_EQ(varTypeOf(byId.value), expected) << show(byId.value).toStdString();
        }
    }
}

class EveryMember : public ::testing::TestWithParam<int>
{
};

// Dispatch, by name and by id, reaches the member the C++ face offers under that name, with
// the arguments converted and the by-reference ones written back as the interface says.
// Properties are tried in both modes, as their access rules depend on it.
TEST_P(EveryMember, DispatchMatchesTheCppFace)
{
    const MemberInfo &member = interfaceMembers()[std::size_t(GetParam())];
    QList<Call> rows;
    for (const Call &c : calls())
        if (qstrcmp(c.member, member.name) == 0)
            rows << c;
    // A method needs one row and a property two, its get and its put. A member without its rows
    // fails here instead of passing with nothing compared.
    ASSERT_EQ(rows.size(), member.isProperty() ? 2 : 1) << "the table lacks " << member.name;

    const QList<bool> modes = member.isProperty() ? QList<bool>{false, true} : QList<bool>{true};
    for (const bool userMode : modes) {
        for (const Call &call : rows)
            expectSameOutcome(member, call, userMode);
    }
}

// Range excludes its end, so the indexes are 0 to 39. The bound is a plain number and has to grow
// with the interface: a member at index 40 would get no test. The generator names each test after
// its member, and such names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Interface, EveryMember, ::testing::Range(0, 40), [](const auto &row) {
    return std::string(interfaceMembers()[std::size_t(row.param)].name);
});

class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cardFields() = CardFields{};
        control.InitProperties();
    }
    // Declared before the control, which is built with its address, and therefore destroyed after
    // it.
    RecordingSite site;
    ctlVelorin control{&site};
};

TEST_F(Dispatch, ByReferenceIntegerComesBackConvertedToInteger)
{
    const std::pair<QVariant, qint16> rows[] = {
        {v("2"), 2}, {2.5, 2}, {3.5, 4}, {makeLong(3), 3}, {true, -1}, {QVariant(), 0},
    };
    for (const auto &[given, expected] : rows) {
        SCOPED_TRACE(show(given).toStdString());
        QVariantList args{given};
        // The result is ignored: the test is about the argument, which has to come back converted
        // whatever the member makes of a number such as -1.
        callMethod(control, "GetTrack", args);
        ASSERT_EQ(args.size(), 1);
        EXPECT_TRUE(sameVariant(args[0], makeInteger(expected))) << show(args[0]).toStdString();
    }
}

TEST_F(Dispatch, ArgumentThatCannotBeConvertedFailsTheCallAndStaysAsGiven)
{
    QVariantList args{v("two")};
    const DispatchResult r = callMethod(control, "GetTrack", args);
    // The status is 0x800A0000 plus the error number: 13 is 0x0D, hence 0x800A000D.
    EXPECT_EQ(r.status, qint32(0x800A000D));
    EXPECT_EQ(r.number, 13);
    EXPECT_EQ(r.description, "Type mismatch");
    EXPECT_TRUE(sameVariant(args[0], v("two")));
}

TEST_F(Dispatch, PutConvertsToThePropertyType)
{
    struct Row
    {
        const char *property;
        QVariant given;
        qint32 number; // 0: accepted
        // For a refused put this is the default the property had before it.
        QVariant stored;
    };
    // 40000 exceeds the Integer limit of 32767 and 3e9 the Long limit of 2147483647, so both
    // overflow. 4.5 becomes 4 and 5.5 becomes 6, halves going to the even neighbour. A true put to
    // RXTimeOut converts well to -1 and is turned down by the member, so its error is of another
    // kind than a failed conversion.
    const Row rows[] = {
        {"DevicePort", v("5"), 0, makeInteger(5)},
        {"DevicePort", 4.5, 0, makeInteger(4)},
        {"DevicePort", 5.5, 0, makeInteger(6)},
        {"DevicePort", v(" 7 "), 0, makeInteger(7)},
        {"DevicePort", 40000, Overflow, makeInteger(1)},
        {"DevicePort", v("abc"), TypeMismatch, makeInteger(1)},
        {"DevicePort", QVariantList{1}, TypeMismatch, makeInteger(1)},
        {"DevicePort", makeNull(), TypeMismatch, makeInteger(1)},
        {"RXTimeOut", v("800"), 0, makeLong(800)},
        {"RXTimeOut", 3e9, Overflow, makeLong(500)},
        {"RXTimeOut", true, InvalidPropertyValue, makeLong(500)}, // -1 refused by the member
        {"Enabled", v("False"), 0, makeBoolean(false)},
        {"Enabled", 0, 0, makeBoolean(false)},
        {"Enabled", 2, 0, makeBoolean(true)},
        {"Enabled", v("x"), TypeMismatch, makeBoolean(true)},
        {"TermChar", 10, 0, v("10")},
        {"TermChar", true, 0, v("True")},
        {"TermChar", 2.5, 0, v("2.5")},
        {"TermChar", QVariant(), 0, v("")},
        {"TermChar", makeNull(), TypeMismatch, v("\r")},
        {"DeviceSettings", QVariantList{}, TypeMismatch, v("9600,N,8,1")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.property << " <- " << show(row.given).toStdString());
        // A fresh control for each row keeps an accepted value from showing up as the stored value
        // of a later refused one. They share the fixture's site, whose record is therefore emptied
        // once the defaults are in place.
        ctlVelorin c(&site);
        c.InitProperties();
        site.changes.clear();
        const DispatchResult r = putProperty(c, row.property, row.given);
        EXPECT_EQ(r.number, row.number);
        if (row.number == 0) {
            EXPECT_TRUE(r.ok()) << r.description.toStdString();
            EXPECT_EQ(site.changes, QStringList{row.property});
        } else {
            EXPECT_EQ(r.status, dispatchStatusFor(row.number));
            EXPECT_EQ(r.description, standardErrorText(row.number));
            EXPECT_TRUE(site.changes.isEmpty());
        }
        // Read back through dispatch, so the type is checked too: "800" put to RXTimeOut comes
        // back as a Long.
        const DispatchResult back = getProperty(c, row.property);
        EXPECT_TRUE(sameVariant(back.value, row.stored)) << show(back.value).toStdString();
    }
}

TEST_F(Dispatch, AccessErrorsReachTheHostWithTheirStatusAndStandardText)
{
    struct Row
    {
        bool userMode;
        const char *property;
        bool put;
        qint32 status; // 0: allowed
        const char *text;
    };
    // Access depends on the mode as well as the direction: CardData refuses a put in both modes
    // but with different errors, and Track2Length can be put at design time but not read.
    const Row rows[] = {
        {false, "CardData", false, qint32(0x800A0183), "Set not permitted"},
        {false, "CardData", true, qint32(0x800A0183), "Set not permitted"},
        {true, "CardData", true, qint32(0x800A017E), "Set not supported at runtime"},
        {false, "Track2Length", true, 0, ""},
        {false, "Track2Length", false, qint32(0x800A0183), "Set not permitted"},
        {true, "Track2Length", true, qint32(0x800A017E), "Set not supported at runtime"},
        {false, "DeviceOpen", false, qint32(0x800A0183), "Set not permitted"},
        {false, "DeviceSettings", false, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.property << (row.put ? " put" : " get")
                                          << (row.userMode ? " at run time" : " at design time"));
        // The mode is switched on the site of an existing control, so the control has to ask for
        // it at the time of the call.
        site.userMode = row.userMode;
        const DispatchResult r =
            row.put ? putProperty(control, row.property, 7) : getProperty(control, row.property);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.description, QString::fromLatin1(row.text));
        if (row.status != 0) {
            // The low 16 bits of the status are the error number: 0x800A0183 gives 0x0183, which
            // is 387.
            EXPECT_EQ(r.number, qint32(row.status) & 0xFFFF);
        }
    }
}

TEST_F(Dispatch, AbsentOptionalArgumentsAreNotEmptyOnes)
{
    // A trailing optional argument left out reaches the member as absent; an empty or null
    // variant in its place is a value the member sees.
    struct Row
    {
        const char *what;
        const char *method;
        QVariantList args;
        std::function<QString(ctlVelorin &)> direct;
    };
    const Row rows[] = {
        {"DirectionBack left out",
         "FindElement",
         {2, v("?"), 0, v("4")},
         [](ctlVelorin &c) { return c.FindElement(2, "?", 0, "4", nullptr); }},
        {"DirectionBack empty",
         "FindElement",
         {2, v("?"), 0, v("4"), QVariant()},
         [](ctlVelorin &c) {
             QVariant empty;
             return c.FindElement(2, "?", 0, "4", &empty);
         }},
        {"strDefault left out",
         "GetDefSetting",
         {v("NeverSaved")},
         [](ctlVelorin &c) {
             QString key = "NeverSaved";
             return c.GetDefSetting(key, std::nullopt);
         }},
        {"strDefault null",
         "GetDefSetting",
         {v("NeverSaved"), makeNull()},
         [](ctlVelorin &c) {
             QString key = "NeverSaved";
             return c.GetDefSetting(key, makeNull());
         }},
    };
    // A track the forward and backward searches read differently, in whichever form it arrives.
    cardFields().Track2 = QStringLiteral(";1234=5678?");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        QString expected;
        // An error is turned into text of the same form on both sides, so one comparison covers
        // success and failure; the expectation is whatever the direct call does.
        try {
            expected = row.direct(control);
        } catch (const RuntimeError &e) {
            expected = QStringLiteral("error %1: %2").arg(e.number()).arg(e.description());
        }
        QVariantList args = row.args;
        const DispatchResult r = callMethod(control, row.method, args);
        EXPECT_EQ(r.ok() ? r.value.toString()
                         : QStringLiteral("error %1: %2").arg(r.number).arg(r.description),
                  expected);
        // Dispatch must not lengthen the caller's list when an optional argument is left out.
        EXPECT_EQ(args.size(), row.args.size());
    }
}

TEST_F(Dispatch, CallsThatNameNoMemberOrMisuseOneFailClearly)
{
    struct Row
    {
        const char *what;
        std::function<DispatchResult(ctlVelorin &)> call;
        qint32 status;
        const char *mentions;
    };
    const qint32 getTrack = dispIdOfName("GetTrack");
    const qint32 port = dispIdOfName("DevicePort");
    // The rows go from the member to its use: name or id, then kind, then argument count. The
    // look-alike name contains U+212A, the Kelvin sign, which Unicode case folding turns into a
    // plain k; name matching without regard to case must not accept it.
    const Row rows[] = {
        {"unknown name", [](ctlVelorin &c) { return getProperty(c, "NoSuchThing"); },
         StatusUnknownName, "NoSuchThing"},
        {"name with a look-alike letter",
         [](ctlVelorin &c) { return getProperty(c, QStringLiteral("DU\u212APTKSN")); },
         StatusUnknownName, "DU\u212APTKSN"},
        {"unknown id",
         [](ctlVelorin &c) {
             QVariantList a;
             return invoke(c, 0x68030099, MemberKind::PropertyGet, a);
         },
         StatusMemberNotFound, "0x68030099"},
        {"id 0",
         [](ctlVelorin &c) {
             // Id 0 gets no special meaning; it is reported like the unknown id above, padded to
             // eight hexadecimal digits.
             QVariantList a;
             return invoke(c, 0, MemberKind::Method, a);
         },
         StatusMemberNotFound, "0x00000000"},
        {"method read as a property", [](ctlVelorin &c) { return getProperty(c, "GetTrack"); },
         StatusMemberNotFound, "GetTrack"},
        {"property called as a method",
         [port](ctlVelorin &c) {
             QVariantList a;
             return invoke(c, port, MemberKind::Method, a);
         },
         StatusMemberNotFound, "DevicePort"},
        {"too few",
         [](ctlVelorin &c) {
             QVariantList a;
             return callMethod(c, "GetTrack", a);
         },
         StatusBadParamCount, "GetTrack takes 1 argument; 0 given"},
        {"too many",
         [getTrack](ctlVelorin &c) {
             QVariantList a{1, 2};
             return invoke(c, getTrack, MemberKind::Method, a);
         },
         StatusBadParamCount, "GetTrack takes 1 argument; 2 given"},
        {"optional range",
         [](ctlVelorin &c) {
             // FindElement needs four arguments and takes a fifth at will, so three is one too few
             // and the message gives the range.
             QVariantList a{1, v(";"), 0};
             return callMethod(c, "FindElement", a);
         },
         StatusBadParamCount, "FindElement takes 4 to 5 arguments; 3 given"},
        {"get with an argument",
         [port](ctlVelorin &c) {
             QVariantList a{1};
             return invoke(c, port, MemberKind::PropertyGet, a);
         },
         StatusBadParamCount, "The get of DevicePort takes no arguments; 1 given"},
        {"put without a value",
         [port](ctlVelorin &c) {
             QVariantList a;
             return invoke(c, port, MemberKind::PropertyPut, a);
         },
         StatusBadParamCount, "The put of DevicePort takes 1 argument; 0 given"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const DispatchResult r = row.call(control);
        EXPECT_EQ(r.status, row.status);
        // These failures carry only a status. The error number stays 0, because no runtime error
        // was raised by a member.
        EXPECT_EQ(r.number, 0);
        // Decoded as UTF-8 because the look-alike row holds a character outside Latin-1.
        EXPECT_TRUE(r.description.contains(QString::fromUtf8(row.mentions)))
            << r.description.toStdString();
    }
    // None of the calls may have altered the control: the port keeps its default and no change was
    // announced.
    EXPECT_EQ(control.DevicePort(), 1);
    EXPECT_TRUE(site.changes.isEmpty());
}

} // namespace
