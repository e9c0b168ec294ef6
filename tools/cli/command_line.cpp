/*
 * Sorts the words after a subcommand into options and positional arguments, then hands out option
 * values as text, whole numbers or durations. The constructor does all the splitting and throws
 * UsageError at the first word it cannot place. The later calls only look up what it stored, so a
 * number or duration is checked when a subcommand asks for it, not while the words are read.
 */
#include "command_line.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velorin::cli {

CommandLine::CommandLine(const QString &command, const QStringList &words,
                         const QList<Option> &options)
    : m_command(command)
{
    QList<Option> known = options;
    known.append({"--json"});
    known.append({"--help"});
    bool optionsEnded = false;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        // A lone "-" is positional. A negative number such as "-5" is taken for an option unless
        // it follows "--" or is itself an option's value.
        if (optionsEnded || !word.startsWith(QLatin1Char('-')) || word == QLatin1String("-")) {
            m_positional.append(word);
            continue;
        }
        if (word == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Only the first "=" splits: "--key=a=b" gives the name "--key" and the value "a=b".
        const QString name = word.section(QLatin1Char('='), 0, 0);
        const bool hasInlineValue = word.contains(QLatin1Char('='));
        // Stored under the long name, so isSet("--help") finds both spellings, while error texts
        // keep the word as typed.
        const QString spelled = name == QLatin1String("-h") ? QStringLiteral("--help") : name;
        const auto option = std::find_if(known.cbegin(), known.cend(), [&](const Option &o) {
            return spelled == QLatin1String(o.name);
        });
        if (option == known.cend())
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        if (!option->valueName) {
            if (hasInlineValue)
                throw UsageError(QStringLiteral("%1 takes no value").arg(name));
            m_values.insert(spelled, QString());
            continue;
        }
        if (hasInlineValue) {
            m_values.insert(spelled, word.section(QLatin1Char('='), 1));
        } else if (i + 1 < words.size()) {
            // The next word is the value even when it starts with "-", and ++i keeps the loop from
            // reading it again.
            m_values.insert(spelled, words.at(++i));
        } else {
            throw UsageError(QStringLiteral("%1 needs a value (%1 %2)")
                                 .arg(name, QLatin1String(option->valueName)));
        }
    }
}

QStringList CommandLine::values(const char *name) const
{
    QStringList given = m_values.values(QLatin1String(name)); // the last given first
    std::reverse(given.begin(), given.end());
    return given;
}

int CommandLine::number(const char *name, int low, int high, int fallback) const
{
    if (!isSet(name))
        return fallback;
    bool ok = false;
    // When an option was given more than once, value() returns the last one. toInt() clears ok for
    // text that is no number and for one too large for int.
    const int n = value(name).toInt(&ok);
    if (!ok || n < low || n > high)
        throw UsageError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"")
                             .arg(QLatin1String(name))
                             .arg(low)
                             .arg(high)
                             .arg(value(name)));
    return n;
}

namespace {

// A duration's text in milliseconds; nothing when it is none.
std::optional<double> parsedMilliseconds(QString text, CommandLine::BareNumber bare)
{
    text = text.trimmed();
    double scale = 1000; // seconds
    bool bareNumber = false;
    // Tested before "s", because "500ms" ends in "s" as well.
    if (text.endsWith(QLatin1String("ms"))) {
        scale = 1;
        text.chop(2);
    } else if (text.endsWith(QLatin1Char('s'))) {
        text.chop(1);
    } else {
        bareNumber = true;
    }
    // Digits and one decimal point only: no sign, exponent, "inf" or "nan".
    static const QRegularExpression number(QStringLiteral("^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$"));
    text = text.trimmed(); // "500 ms"
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const double value = text.toDouble();
    // With WholeFrom100IsMilliseconds, "250" is 250 ms, but "99" is 99000 ms, and "250.0" and
    // "250s" are both 250000 ms.
    if (bareNumber && bare == CommandLine::BareNumber::WholeFrom100IsMilliseconds
        && !text.contains(QLatin1Char('.')) && value >= 100)
        scale = 1;
    return value * scale;
}

QString secondsText(qint64 milliseconds) { return QString::number(double(milliseconds) / 1000); }

} // namespace

qint64 CommandLine::milliseconds(const char *name, qint64 lowMs, qint64 highMs, qint64 fallbackMs,
                                 BareNumber bare) const
{
    if (!isSet(name))
        return fallbackMs;
    const std::optional<double> ms = parsedMilliseconds(value(name), bare);
    const double rounded = ms ? std::round(*ms) : -1;
    // The range is checked on the double, before the cast, since converting a double too large for
    // qint64 is undefined. The -1 is never compared: a missing value already ends the test.
    if (!ms || !(rounded >= double(lowMs) && rounded <= double(highMs)))
        throw UsageError(
            QStringLiteral("%1 takes seconds from %2 to %3 (fractions allowed: 0.5; "
                           "or milliseconds: 500ms), not \"%4\"")
                .arg(QLatin1String(name), secondsText(lowMs), secondsText(highMs), value(name)));
    return qint64(rounded);
}

void CommandLine::expectPositional(qsizetype min, qsizetype max, const char *names) const
{
    if (m_positional.size() < min)
        throw UsageError(QStringLiteral("missing %1").arg(QLatin1String(names)));
    // at(max) is the first argument beyond the allowed ones, and the size test makes that index
    // valid.
    if (m_positional.size() > max)
        throw UsageError(QStringLiteral("unexpected argument \"%1\"").arg(m_positional.at(max)));
}

} // namespace velorin::cli
