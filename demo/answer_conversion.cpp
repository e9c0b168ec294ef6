#include "answer_conversion.h"

#include <velorin/automation.h>

#include <cmath>

namespace {

NumberAnswer inRange(const QString &answer, double number)
{
    const double rounded = velorin::roundHalfEven(number);
    if (!(rounded >= -32768.0 && rounded <= 32767.0)) {
        return {
            0,
            QStringLiteral("\"%1\" is outside the range -32768 to 32767.").arg(answer.trimmed())};
    }
    return {qint16(rounded), QString()};
}

} // namespace

NumberAnswer leadingNumberAnswer(const QString &answer)
{
    return inRange(answer, velorin::LeadingNumber(answer));
}

NumberAnswer wholeNumberAnswer(const QString &answer, const QLocale &locale)
{
    const QString text = answer.trimmed();
    if (text.isEmpty())
        return {0, QStringLiteral("No number was entered.")};
    QLocale strict = locale;
    strict.setNumberOptions(strict.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    const double number = strict.toDouble(text, &ok);
    if (!ok || !std::isfinite(number))
        return {0, QStringLiteral("\"%1\" is not a number.").arg(text)};
    return inRange(answer, number);
}
