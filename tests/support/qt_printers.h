#pragma once

#include <QString>
#include <QVariant>

#include <ostream>

// Readable failure output for Qt values in GoogleTest messages (found by argument lookup).
// Control characters are shown escaped and very long texts shortened.
inline void PrintTo(const QString &text, std::ostream *os)
{
    QString shown = text;
    shown.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    if (shown.size() > 200)
        shown = shown.left(100) + QStringLiteral("...(%1 characters)...").arg(text.size())
            + shown.right(60);
    *os << '"' << shown.toStdString() << '"';
}

inline void PrintTo(const QVariant &value, std::ostream *os)
{
    *os << value.typeName() << '(' << value.toString().toStdString() << ')';
}
