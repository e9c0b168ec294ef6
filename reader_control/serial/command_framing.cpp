/*
 * Turns a command's text into the form sent over the serial line and raises an error for text that
 * cannot be sent. Framing runs in a fixed order: the carriage return is added first, the optional
 * length field is worked out from the terminated text, and the finished text is checked for
 * characters above one byte. The check against several commands in one text stands apart, so
 * framing alone does not refuse an embedded carriage return. No state is kept between calls.
 */
#include "serial/command_framing_p.h"

#include <velorin/command_framing.h>

#include <velorin/automation.h>
#include <velorin/runtime_error.h>

#include <algorithm>

namespace velorin {

QString withTerminator(const QString &command)
{
    // Must come first, as back() needs a non-empty string.
    if (command.isEmpty())
        raiseError(InvalidProcedureCall, QStringLiteral("The command is empty"));
    if (command.back() == QChar(u'\r'))
        return command;
    return command + QChar(u'\r');
}

// Expects the terminator to be in place already, since one character is taken off the count:
// "AB1234\r" has 5 data characters, (5 - 1) / 2 = 2, giving "AB021234\r". Halves go to the even
// neighbour: 1.5 and 2.5 both give 2.
QString withLengthField(const QString &command)
{
    const QString head = command.left(2);
    const QString data = command.size() > 2 ? command.mid(2) : QString();
    if (data.size() > 32767)
        raiseError(Overflow,
                   QStringLiteral("The command's data part (%1 characters) is too long "
                                  "for its length field")
                       .arg(data.size()));
    // Bytes are written as two characters each; the terminator makes the count odd, and the
    // half is rounded to even as everywhere else in the control. Only the last two digits fit.
    const auto count = qint32(roundHalfEven(double(data.size() - 1) / 2.0)); // exact: 32767 at most
    // The leading zero pads a single digit: 2 gives "02", 12 gives "012" and then "12", 123 keeps
    // "23".
    const QString digits = QStringLiteral("0") + QString::number(count);
    return head + digits.right(2) + data;
}

void requireSingleByteCharacters(const QString &command)
{
    const auto wide =
        std::find_if(command.cbegin(), command.cend(), [](QChar c) { return c.unicode() > 0xFF; });
    if (wide == command.cend())
        return;
    const QString code = QString::number(wide->unicode(), 16).toUpper().rightJustified(4, u'0');
    raiseError(InvalidProcedureCall,
               QStringLiteral("The command holds the character U+%1 at position %2, which does "
                              "not fit in one byte")
                   .arg(code)
                   .arg(wide - command.cbegin() + 1));
}

void requireOneCommand(const QString &command, const QString &terminator)
{
    // A terminator that is empty or longer than one character counts as a carriage return here.
    const QChar ending = terminator.size() == 1 ? terminator.front() : QChar(u'\r');
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command.at(i);
        const bool last = i + 1 == command.size();
        // Only a carriage return may stand last; a line feed or another terminator is refused even
        // there.
        if ((c == u'\r' && last) || (c != u'\r' && c != u'\n' && c != ending))
            continue;
        const QString what = c == u'\r' ? QStringLiteral("a carriage return")
            : c == u'\n'
            ? QStringLiteral("a line feed")
            : QStringLiteral("the terminator U+%1")
                  .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
        raiseError(InvalidProcedureCall,
                   QStringLiteral("The command holds %1 at position %2, which would end it there "
                                  "and send the rest as another command")
                       .arg(what)
                       .arg(i + 1));
    }
}

QString framedCommand(const QString &command, bool insertLength)
{
    QString text = withTerminator(command);
    if (insertLength)
        text = withLengthField(text);
    requireSingleByteCharacters(text);
    return text;
}

} // namespace velorin
