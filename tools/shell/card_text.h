#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// Which of the values velorin-shell writes can hold clear card data, and how each is masked.
// Only those are: the whole message (the reader's clear-text field masked, every other field
// exact), what the control takes from the clear-text field (masked tracks, names) and pieces of
// the message. Encrypted tracks, the Fluxsign data, serial numbers, the session id, the key
// serial number, their hexadecimal views, the saved settings and the host's own arguments go out
// exactly as the control returns them, since a payment forwards them.
namespace velorin::shell {

enum class CardText {
    Exact,          // holds no clear card data
    Message,        // a whole message, or any text the reader sent: velorin::maskReaderMessage
    ClearText,      // taken from the clear-text field, or a name: velorin::maskCardNumbers
    PieceOfMessage, // cut from the whole message: masked where it stands in the clear-text field
};

// For the result of the property get of name.
CardText cardTextOfProperty(const QString &name);
// For the result of the method name called with args (as converted, after the call).
CardText cardTextOfResult(const QString &name, const QVariantList &args);
// For by-reference argument index of the method name.
CardText cardTextOfArgument(const QString &name, qsizetype index);
// For the value saved under key in the property bag (keys are the properties' names).
CardText cardTextOfSaved(const QString &key);

// value as it may be shown; message is the control's last message (CardData), which a piece is
// cut from. Texts alone are masked, arrays element by element.
QVariant shownValue(const QVariant &value, CardText how, const QString &message = QString());
// The by-reference arguments of the method name as shown.
QVariantList shownArguments(const QString &name, const QVariantList &args);
// An event's arguments: what the reader sent (OnDataReceived) or a notice (OnError).
QVariantList shownEventArguments(const QVariantList &args);

} // namespace velorin::shell
