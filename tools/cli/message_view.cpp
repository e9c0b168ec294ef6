#include "message_view.h"

#include "output.h"
#include "text_escapes.h"

#include <velorin/card_number_mask.h>

#include <QJsonValue>
#include <QStringList>

namespace velorin::cli {

namespace {

QString timeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Each name is masked on its own; joined by a blank, the two can make a number again.
QString fullName(const ReaderMessage &message)
{
    QStringList parts;
    for (const QString &part : {message.firstName.trimmed(), message.lastName.trimmed()})
        if (!part.isEmpty())
            parts.append(part);
    return maskCardNumbers(parts.join(QLatin1Char(' ')));
}

} // namespace

MessageForm messageForm(const CommandLine &line)
{
    if (line.isSet("--raw") && line.isSet("--hex"))
        throw UsageError(QStringLiteral("--raw and --hex exclude each other"));
    return line.isSet("--hex") ? MessageForm::Hex : line.isSet("--raw") ? MessageForm::Raw : MessageForm::Fields;
}

QString escaped(const QString &text)
{
    return QString::fromLatin1(velorin::sim::escape(text.toLatin1().toStdString()));
}

QString hexadecimal(const QString &text, char separator)
{
    return QString::fromLatin1(text.toLatin1().toHex(separator).toUpper());
}

QJsonObject messageRecord(const ReaderMessage &message, MessageForm form)
{
    QJsonObject record{{QStringLiteral("type"), QStringLiteral("message")},
                       {QStringLiteral("time"), message.time.toString(Qt::ISODateWithMs)},
                       {QStringLiteral("length"), message.text.size()}};
    if (form == MessageForm::Hex) {
        record.insert(QStringLiteral("hex"), hexadecimal(message.text));
    } else if (form == MessageForm::Raw || !message.hasFields) {
        record.insert(QStringLiteral("text"), message.text);
    } else {
        record.insert(QStringLiteral("fields"),
                      QJsonObject{{QStringLiteral("track1Masked"), message.track1},
                                  {QStringLiteral("track2Masked"), message.track2},
                                  {QStringLiteral("track3Masked"), message.track3},
                                  {QStringLiteral("firstName"), message.firstName},
                                  {QStringLiteral("lastName"), message.lastName},
                                  {QStringLiteral("serialNumber"), message.serialNumber},
                                  {QStringLiteral("keySerialNumber"), message.keySerialNumber},
                                  {QStringLiteral("fluxsignStatus"), message.fluxsignStatus}});
    }
    return record;
}

QString messageText(const ReaderMessage &message, MessageForm form, const Output &out)
{
    const QString unit = form == MessageForm::Hex ? QStringLiteral("bytes") : QStringLiteral("chars");
    const QString head = QStringLiteral("%1  %2 %3").arg(out.paint(Colour::Dim, timeText(message.time)))
                             .arg(message.text.size()).arg(unit);
    if (form == MessageForm::Hex)
        return head + QStringLiteral("  ") + hexadecimal(message.text, ' ');
    if (form == MessageForm::Raw || !message.hasFields)
        return head + QStringLiteral("  ") + out.paint(Colour::Cyan, escaped(message.text));

    const std::pair<const char *, QString> rows[] = {
        {"track 1", message.track1},         {"track 2", message.track2},
        {"track 3", message.track3},         {"name", fullName(message)},
        {"serial", message.serialNumber},    {"KSN", message.keySerialNumber},
        {"Fluxsign", QString::number(message.fluxsignStatus)},
    };
    QStringList lines{head + QStringLiteral("  ") + out.paint(Colour::Bold, QStringLiteral("card"))};
    for (const auto &[label, value] : rows) {
        if (!value.isEmpty())
            lines.append(QStringLiteral("  %1  %2").arg(out.paint(Colour::Dim, QString::fromLatin1(label).leftJustified(8)),
                                                        out.paint(Colour::Cyan, escaped(value))));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace velorin::cli
