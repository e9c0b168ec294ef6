#pragma once

#include <QLocale>
#include <QString>

// How the explorer turns a prompt's answer into a 16-bit argument.
struct NumberAnswer
{
    qint16 value = 0;
    QString problem; // empty when the answer gave a value; else a sentence for the person
    bool ok() const { return problem.isEmpty(); }
};

// The number the answer begins with (LeadingNumber), rounded half to even; an answer that does
// not begin with a number gives 0. Only a value outside -32768..32767 is a problem.
NumberAnswer leadingNumberAnswer(const QString &answer);

// The whole answer must be a number (blanks around it allowed, the locale's decimal separator,
// no group separators), rounded half to even and within -32768..32767.
NumberAnswer wholeNumberAnswer(const QString &answer, const QLocale &locale = QLocale());
