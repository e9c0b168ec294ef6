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
// text escaped, or its bytes in hexadecimal.
enum class MessageForm { Fields, Raw, Hex };
// The form --raw or --hex asks for (UsageError for both), Fields without either.
MessageForm messageForm(const CommandLine &line);

// {"type":"message","time":...,"length":n, "fields":{...} | "text":... | "hex":...}
QJsonObject messageRecord(const ShownMessage &message, MessageForm form);
// "12:04:05.123  412 chars" and the fields on indented lines below, or the text on the line.
QString messageText(const ShownMessage &message, MessageForm form, const Output &out);

// The text as one printable line, with the simulator's escapes (\r \n \t \\ \xHH).
QString escaped(const QString &text);
// The bytes of the text (one per character) in upper-case hexadecimal; separator '\0' for none.
QString hexadecimal(const QString &text, char separator = '\0');

} // namespace velorin::cli
