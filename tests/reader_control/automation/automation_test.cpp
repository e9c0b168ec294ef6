/*
 * Table-driven checks of the velorin conversions to text, Integer, Long and Boolean. A test hands
 * rows of input, expected value and expected error number to a shared checker, along with a lambda
 * that calls the conversion and wraps its result as a QVariant. The checker turns a thrown
 * RuntimeError into a number, so successes and failures sit in the same table. The last test skips
 * the tables and looks at the type tag that convertTo leaves on its result.
 */
#include <velorin/automation.h>
#include <velorin/runtime_error.h>

#include <gtest/gtest.h>

#include <functional>

using namespace velorin;

namespace {

const QVariant kArray = QVariantList{1, 2};

// Outcome of a conversion: its value, or the error number it raised.
struct Outcome
{
    QVariant value;
    qint32 error = 0;
};

// Catches RuntimeError only; another exception type escapes to the test framework and ends the
// test at that row.
Outcome outcome(const std::function<QVariant()> &conversion)
{
    try {
        return {conversion(), 0};
    } catch (const RuntimeError &e) {
        return {QVariant(), e.number()};
    }
}

struct Row
{
    QVariant in;
    QVariant out; // ignored when error is set
    qint32 error;
};

// Uses EXPECT rather than ASSERT so that one bad row does not hide the rows after it. The trace
// names the input's type and text, since the failing line is the same for the whole table.
void check(const QList<Row> &rows, const std::function<QVariant(const QVariant &)> &convert)
{
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2")
                         .arg(varTypeName(varTypeOf(row.in)), row.in.toString())
                         .toStdString());
        const Outcome result = outcome([&] { return convert(row.in); });
        EXPECT_EQ(result.error, row.error);
        // After an error the outcome holds just an empty QVariant, so there is no value to
        // compare.
        if (row.error == 0) {
            EXPECT_EQ(result.value, row.out);
        }
    }
}

TEST(Automation, ToText)
{
    check({{QVariant(), QString(), 0},
           {makeBoolean(true), QStringLiteral("True"), 0},
           {makeBoolean(false), QStringLiteral("False"), 0},
           {makeInteger(-5), QStringLiteral("-5"), 0},
           {makeLong(70000), QStringLiteral("70000"), 0},
           {QVariant(2.5), QStringLiteral("2.5"), 0},
           {QVariant(1e20), QStringLiteral("1E+20"), 0},
           {QStringLiteral("A1"), QStringLiteral("A1"), 0},
           {makeNull(), {}, TypeMismatch},
           {kArray, {}, TypeMismatch}},
          [](const QVariant &v) { return QVariant(toText(v)); });
}

TEST(Automation, ToIntegerRoundsHalfToEvenAndOverflows)
{
    // The range is tested after rounding: 32767.5 goes to the even 32768 and overflows, while
    // -32768.5 goes to -32768 and fits. Hex text is read as a 16-bit pattern, so &HFFFF gives -1,
    // not 65535.
    check({{QVariant(2.5), makeInteger(2), 0},
           {QVariant(3.5), makeInteger(4), 0},
           {QVariant(-2.5), makeInteger(-2), 0},
           {QVariant(32767.4), makeInteger(32767), 0},
           {QVariant(32767.5), {}, Overflow}, // rounds to 32768
           {QVariant(-32768.5), makeInteger(-32768), 0},
           {makeLong(40000), {}, Overflow},
           {QStringLiteral(" 12 "), makeInteger(12), 0},
           {QStringLiteral("2.5"), makeInteger(2), 0},
           {QStringLiteral("&HFFFF"), makeInteger(-1), 0},
           {makeBoolean(true), makeInteger(-1), 0},
           {QVariant(), makeInteger(0), 0},
           {QString(), {}, TypeMismatch},
           {QStringLiteral("12abc"), {}, TypeMismatch},
           {makeNull(), {}, TypeMismatch},
           {kArray, {}, TypeMismatch}},
          [](const QVariant &v) { return makeInteger(toInteger(v)); });
}

TEST(Automation, ToLong)
{
    // The lowest Long is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
    // literal.
    check({{QVariant(2147483647.0), makeLong(2147483647), 0},
           {QVariant(2147483647.5), {}, Overflow},
           {QVariant(-2147483648.5), makeLong(-2147483647 - 1), 0},
           {makeInteger(-3), makeLong(-3), 0},
           {QStringLiteral("1E3"), makeLong(1000), 0},
           {QStringLiteral("4.5"), makeLong(4), 0},
           {QStringLiteral("abc"), {}, TypeMismatch},
           {makeNull(), {}, TypeMismatch}},
          [](const QVariant &v) { return makeLong(toLong(v)); });
}

TEST(Automation, ToBoolean)
{
    // 0.5 must give true, so the number is compared with zero unrounded; half-to-even rounding
    // would make it 0.
    check({{makeInteger(0), false, 0},
           {makeInteger(1), true, 0},
           {makeLong(-1), true, 0},
           {QVariant(0.5), true, 0},
           {QStringLiteral("True"), true, 0},
           {QStringLiteral(" false "), false, 0},
           {QStringLiteral("TRUE"), true, 0},
           {QStringLiteral("0"), false, 0},
           {QStringLiteral("2"), true, 0},
           {QVariant(), false, 0},
           {QStringLiteral("yes"), {}, TypeMismatch},
           {makeNull(), {}, TypeMismatch},
           {kArray, {}, TypeMismatch}},
          [](const QVariant &v) { return makeBoolean(toBoolean(v)); });
}

TEST(Automation, ConvertToKeepsTheAutomationType)
{
    // Text "7" must come back tagged Integer or Long as requested, even though the number is the
    // same.
    EXPECT_EQ(varTypeOf(convertTo(QStringLiteral("7"), VarType::Integer)), VarType::Integer);
    EXPECT_EQ(varTypeOf(convertTo(QStringLiteral("7"), VarType::Long)), VarType::Long);
    EXPECT_EQ(varTypeOf(convertTo(makeInteger(7), VarType::String)), VarType::String);
    EXPECT_EQ(varTypeOf(convertTo(makeInteger(7), VarType::Boolean)), VarType::Boolean);
    // Variant as the target accepts an array and returns an equal value, where toText raises
    // TypeMismatch.
    EXPECT_EQ(convertTo(kArray, VarType::Variant), kArray);
}

} // namespace
