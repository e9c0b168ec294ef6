#pragma once

#include <velorin/automation.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace velorin::fuzzing {

// Ends the run as a finding, naming the property that failed by its place in the target.
// (The builtins, since clang 14 has no std::source_location.)
inline void check(bool condition, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (condition)
        return;
    std::fprintf(stderr, "check failed at %s:%d\n", file, line);
    std::abort();
}

// The bytes read through an alphabet (a string literal), so that the characters a rule cares
// about are common.
template <size_t N>
inline QString fromAlphabet(const char (&alphabet)[N], const uint8_t *data, size_t size)
{
    QString text;
    for (size_t i = 0; i < size; ++i)
        text += QLatin1Char(alphabet[data[i] % (N - 1)]);
    return text;
}

inline double fuzzedDouble(FuzzedDataProvider &input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return -0.0;
    case 2:
        return input.ConsumeBool() ? std::numeric_limits<double>::infinity()
                                   : -std::numeric_limits<double>::infinity();
    case 3: return std::numeric_limits<double>::denorm_min();
    case 4: return input.ConsumeIntegral<qint32>() + 0.5; // ties for the rounding rules
    default: return input.ConsumeFloatingPoint<double>();
    }
}

inline QString fuzzedText(FuzzedDataProvider &input)
{
    // Texts that the conversions read as numbers or booleans, and those that are close.
    static const char *const known[] = {"",     "0",          "12",    " -3.5 ", "2.5",   "1e400",
                                        "&HFF", "&O17",       "&H",    "True",   "false", "COM3",
                                        "\r",   "9600,N,8,1", "32768", "-32769"};
    if (input.ConsumeBool())
        return QString::fromLatin1(
            known[input.ConsumeIntegralInRange<size_t>(0, std::size(known) - 1)]);
    QString text; // any UTF-16 units, lone surrogates included
    for (int n = input.ConsumeIntegralInRange<int>(0, 16); n > 0 && input.remaining_bytes() > 0;
         --n)
        text += QChar(input.ConsumeIntegral<char16_t>());
    return text;
}

// An automation value of any type chosen by the bytes: special doubles, any texts, arrays
// (now and then a chain deep enough to pass the nesting limit).
inline QVariant fuzzedValue(FuzzedDataProvider &input, int depth = 0)
{
    switch (input.ConsumeIntegralInRange<int>(0, 8)) {
    case 0: return QVariant();
    case 1: return makeNull();
    case 2: return makeBoolean(input.ConsumeBool());
    case 3: return makeInteger(input.ConsumeIntegral<qint16>());
    case 4: return makeLong(input.ConsumeIntegral<qint32>());
    case 5: return QVariant(fuzzedDouble(input));
    case 6:
    case 7: return QVariant(fuzzedText(input));
    default: {
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
            QVariant chain = fuzzedValue(input, depth + 1);
            for (int i = input.ConsumeIntegralInRange<int>(1, 70); i > 0; --i)
                chain = QVariantList{chain};
            return chain;
        }
        QVariantList list;
        if (depth < 8)
            for (int i = input.ConsumeIntegralInRange<int>(0, 4);
                 i > 0 && input.remaining_bytes() > 0; --i)
                list.append(fuzzedValue(input, depth + 1));
        return list;
    }
    }
}

} // namespace velorin::fuzzing
