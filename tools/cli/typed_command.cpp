/*
 * Turns a typed command into the characters it stands for and checks that its data fits a
 * two-digit length field. Both functions report a problem by throwing UsageError.
 */
#include "typed_command.h"

#include "command_line.h"
#include "text_escapes.h"

#include <optional>
#include <string>

namespace velorin::cli {

QString typedCommand(const QString &typed)
{
    // Checked before the escapes are resolved: a raw control character is refused here, while one
    // written as \x02 passes.
    for (const QChar c : typed) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            throw UsageError(QStringLiteral("the command holds a character that is not printable "
                                            "ASCII; write bytes as \\xHH"));
    }
    std::string why;
    const std::optional<std::string> bytes = velorin::sim::unescape(typed.toStdString(), &why);
    if (!bytes)
        throw UsageError(QStringLiteral("the command: %1").arg(QString::fromStdString(why)));
    if (bytes->empty())
        throw UsageError(QStringLiteral("the command is empty"));
    // Latin-1 maps each byte to one character, so size() still counts bytes.
    return QString::fromLatin1(bytes->data(), qsizetype(bytes->size()));
}

void requireLengthFieldFits(const QString &command)
{
    constexpr qsizetype kLongestData = 198; // 99 bytes, two characters each
    // With a final carriage return, 203 characters leave 203 - 2 - 1 = 200, over the limit. A
    // command under two characters gives a negative count and passes.
    const qsizetype data = command.size() - 2 - (command.endsWith(u'\r') ? 1 : 0);
    if (data > kLongestData)
        throw UsageError(QStringLiteral("the command is too long for the two-digit length field: "
                                        "%1 characters after the first two, at most %2 (99 "
                                        "bytes); !COMMAND sends it without the field")
                             .arg(data)
                             .arg(kLongestData));
}

} // namespace velorin::cli
