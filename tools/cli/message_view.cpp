/*
 * Turns reader messages and sent commands into what the tool shows: a JSON record and a text for
 * people, built by paired functions that take the same MessageForm. messageForm picks that form
 * from the options, and messageRecord and messageText then choose in the same order: hexadecimal
 * first, raw text next, also for a message that is no swipe, and parsed fields last. Sent commands
 * pass through maskReaderMessage before either view is built. No state is kept between calls.
 */
#include "message_view.h"

#include "output.h"
#include "text_escapes.h"

#include <velorin/card_number_mask.h>
#include <velorin/card_swipe_json.h>

#include <QJsonValue>
#include <QStringList>

namespace velorin::cli {

namespace {

constexpr qsizetype kBytesPerRow = 16;

// Each name is masked on its own; joined by a blank, the two can make a number again.
QString fullName(const CardSwipe &swipe)
{
    // Empty parts are left out, so a card with a last name only gives no leading space.
    QStringList parts;
    for (const QString &part :
         {swipe.firstNameMasked().trimmed(), swipe.lastNameMasked().trimmed()})
        if (!part.isEmpty())
            parts.append(part);
    return maskCardNumbers(parts.join(QLatin1Char(' ')));
}

} // namespace

QString timeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

MessageForm messageForm(const CommandLine &line)
{
    if (line.isSet("--raw") && line.isSet("--hex"))
        throw UsageError(QStringLiteral("--raw and --hex exclude each other"));
    return line.isSet("--hex") ? MessageForm::Hex
        : line.isSet("--raw")  ? MessageForm::Raw
                               : MessageForm::Fields;
}

QString escaped(const QString &text)
{
    return QString::fromLatin1(velorin::sim::escape(text.toLatin1().toStdString()));
}

QString hexadecimal(const QString &text, char separator)
{
    return QString::fromLatin1(text.toLatin1().toHex(separator).toUpper());
}

QStringList hexRows(const QString &text)
{
    // Latin-1 gives one byte per character, so offsets equal positions in the text; an empty text
    // gives no rows at all.
    const QByteArray bytes = text.toLatin1();
    // Four digits for every message the control takes (64 KiB at most), more should one be longer.
    const int offsetWidth = bytes.size() > 0x10000 ? 8 : 4;
    QStringList rows;
    for (qsizetype start = 0; start < bytes.size(); start += kBytesPerRow) {
        // For 20 bytes the second row starts at 16 and gets the offset 0010.
        QString row =
            QStringLiteral("  %1 ").arg(start, offsetWidth, 16, QLatin1Char('0')).toUpper();
        QString ascii;
        for (qsizetype i = 0; i < kBytesPerRow; ++i) {
            row += i == kBytesPerRow / 2 ? QStringLiteral("  ") : QStringLiteral(" ");
            // A short last row is filled with blanks so that its ASCII column lines up: with 20
            // bytes, the second row has 4 bytes and 12 blank cells.
            if (start + i >= bytes.size()) {
                row += QStringLiteral("  ");
                continue;
            }
            // Without the cast a byte such as 0xE9 could be a negative char, which uint would
            // widen to FFFFFFE9.
            const auto byte = static_cast<unsigned char>(bytes.at(start + i));
            row += QStringLiteral("%1").arg(uint(byte), 2, 16, QLatin1Char('0')).toUpper();
            ascii += byte >= 0x20 && byte < 0x7f ? QChar(byte) : QLatin1Char('.');
        }
        rows.append(row + QStringLiteral("  |") + ascii + QLatin1Char('|'));
    }
    return rows;
}

QJsonObject sentRecord(const QDateTime &time, const QString &framed, MessageForm form)
{
    // Masking comes first because the hexadecimal view would spell out a card number just as the
    // text does; the length is still that of the command as framed.
    const QString masked = maskReaderMessage(framed);
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("sent")},
                       {QStringLiteral("time"), time.toString(Qt::ISODateWithMs)},
                       {QStringLiteral("command"), masked},
                       {QStringLiteral("length"), framed.size()}};
    if (form == MessageForm::Hex)
        record.insert(QStringLiteral("hex"), hexadecimal(masked));
    return record;
}

QString sentText(const QString &framed, MessageForm form)
{
    const QString masked = maskReaderMessage(framed);
    if (form != MessageForm::Hex)
        return escaped(masked);
    return (QStringList{QStringLiteral("%1 bytes").arg(masked.size())} + hexRows(masked))
        .join(QLatin1Char('\n'));
}

QJsonObject messageRecord(const ShownMessage &message, MessageForm form)
{
    const CardSwipe &swipe = message.swipe;
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("message")},
                       {QStringLiteral("time"), message.time.toString(Qt::ISODateWithMs)},
                       {QStringLiteral("length"), swipe.message().size()}};
    if (form == MessageForm::Hex) {
        record.insert(QStringLiteral("hex"), hexadecimal(swipe.message()));
    } else if (form == MessageForm::Raw || !swipe.isSwipe()) {
        // JSON does its own escaping of control characters, so escaped() is left to the texts for
        // people.
        record.insert(QStringLiteral("text"), swipe.message());
    } else {
        record.insert(QStringLiteral("swipe"), swipeToJson(swipe));
    }
    return record;
}

QString messageText(const ShownMessage &message, MessageForm form, const Output &out)
{
    const CardSwipe &swipe = message.swipe;
    const QString unit =
        form == MessageForm::Hex ? QStringLiteral("bytes") : QStringLiteral("chars");
    const QString head = QStringLiteral("%1  %2 %3")
                             .arg(out.paint(Colour::Dim, timeText(message.time)))
                             .arg(swipe.message().size())
                             .arg(unit);
    if (form == MessageForm::Hex)
        return (QStringList{head} + hexRows(swipe.message())).join(QLatin1Char('\n'));
    if (form == MessageForm::Raw || !swipe.isSwipe())
        return head + QStringLiteral("  ") + out.paint(Colour::Cyan, escaped(swipe.message()));

    // The Fluxsign status is a number and so never empty: its row appears for each swipe, even
    // when all the others are skipped.
    const std::pair<const char *, QString> rows[] = {
        {"track 1", swipe.track1Masked()},
        {"track 2", swipe.track2Masked()},
        {"track 3", swipe.track3Masked()},
        {"name", fullName(swipe)},
        {"serial", swipe.deviceSerialNumber()},
        {"KSN", swipe.keySerialNumber()},
        {"Fluxsign", QString::number(swipe.fluxsignStatus())},
    };
    QStringList lines{head + QStringLiteral("  ")
                      + out.paint(Colour::Bold, QStringLiteral("card"))};
    // The label is padded before it is painted, since colour codes would count towards the 8
    // columns. Both values go into one arg call, so a %1 inside a card's text is not taken as a
    // place marker.
    for (const auto &[label, value] : rows) {
        if (!value.isEmpty())
            lines.append(
                QStringLiteral("  %1  %2")
                    .arg(out.paint(Colour::Dim, QString::fromLatin1(label).leftJustified(8)),
                         out.paint(Colour::Cyan, escaped(value))));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velorin::cli
