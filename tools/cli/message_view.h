#pragma once

#include "command_line.h"

#include <velorin/card_swipe.h>

#include <QDateTime>

#include <QJsonObject>
#include <QString>

namespace velorin::cli {

class Output;

// One message as the tool shows it: when it came, and the message as a card-swipe value (whose
// texts are already safe to show).
struct ShownMessage
{
    QDateTime time; // UTC
    CardSwipe swipe;
};

// How a message is shown: its parsed fields (the text itself only when it has none), the whole
// text escaped, or its bytes as a hexadecimal dump (hexRows).
enum class MessageForm { Fields, Raw, Hex };
// The form --raw or --hex asks for (UsageError for both), Fields without either.
MessageForm messageForm(const CommandLine &line);

// {"type":"message","time":...,"length":n, "fields":{...} | "text":... | "hex":...}
QJsonObject messageRecord(const ShownMessage &message, MessageForm form);
// "12:04:05.123  412 chars" and the fields on indented lines below, or the text on the line;
// for Hex "12:04:05.123  412 bytes" and the rows of hexRows below.
QString messageText(const ShownMessage &message, MessageForm form, const Output &out);

// A command as it went out (framed, card numbers masked):
// {"type":"sent","time":...,"command":...,"length":n} and, for Hex, "hex".
QJsonObject sentRecord(const QDateTime &time, const QString &framed, MessageForm form);
// The command escaped on the line, or for Hex "7 bytes" and the rows of hexRows below.
QString sentText(const QString &framed, MessageForm form);

// The local time of day, as every line for people shows it: "12:04:05.123".
QString timeText(const QDateTime &time);

// The text as one printable line, with the simulator's escapes (\r \n \t \\ \xHH).
QString escaped(const QString &text);
// The bytes of the text (one per character) in upper-case hexadecimal; separator '\0' for none.
QString hexadecimal(const QString &text, char separator = '\0');
// The bytes of the text (one per character) as a hexadecimal dump, sixteen a row, each row
// indented: the offset, the bytes in two groups of eight, and the printable ASCII between bars
// (other bytes as "."): "  0000  30 30 30 33 7C 4F 4B 0D  ...  |0003|OK.|".
QStringList hexRows(const QString &text);

} // namespace velorin::cli
