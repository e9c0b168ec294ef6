#include "card_text.h"

#include <velorin/card_number_mask.h>
#include <velorin/type_library.h>

#include <QLatin1StringView>

namespace velorin::shell {

namespace {

// The member's name as the type library spells it, whatever the case the client used.
QLatin1StringView canonicalName(const QString &name)
{
    const MemberInfo *member = memberFor(dispIdOfName(name));
    return member ? QLatin1StringView(member->name) : QLatin1StringView();
}

bool isOneOf(QLatin1StringView name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names)
        if (name == QLatin1StringView(candidate))
            return true;
    return false;
}

// Track numbers 0, 4 and 5 select from the whole message; 1 to 3 are the encrypted tracks.
CardText ofTrackNumber(const QVariantList &args)
{
    if (args.isEmpty())
        return CardText::Exact;
    bool ok = false;
    const int track = args.front().toInt(&ok);
    if (!ok)
        return CardText::Exact;
    return track == 0              ? CardText::Message
        : track == 4 || track == 5 ? CardText::PieceOfMessage
                                   : CardText::Exact;
}

QString shownText(const QString &text, CardText how, const QString &message)
{
    switch (how) {
    case CardText::Exact: return text;
    case CardText::Message: return maskReaderMessage(text);
    case CardText::ClearText: return maskCardNumbers(text);
    case CardText::PieceOfMessage: {
        if (text.isEmpty())
            return text;
        // Where the piece first stands in the message: outside the clear-text field it is as
        // the masked message has it, unchanged; one that is not in it is masked whole.
        const qsizetype at = message.indexOf(text);
        return at >= 0 ? maskReaderMessage(message).mid(at, text.size()) : maskCardNumbers(text);
    }
    }
    return text;
}

} // namespace

CardText cardTextOfProperty(const QString &name)
{
    const QLatin1StringView member = canonicalName(name);
    if (isOneOf(member, {"CardData", "CommandOutput"}))
        return CardText::Message;
    if (member == QLatin1StringView("CardDataMasked"))
        return CardText::ClearText;
    return CardText::Exact;
}

CardText cardTextOfResult(const QString &name, const QVariantList &args)
{
    const QLatin1StringView member = canonicalName(name);
    if (isOneOf(member,
                {"GetTrackMasked", "FindElementMasked", "GetFNameMasked", "GetLNameMasked",
                 "GetFName", "GetLName"}))
        return CardText::ClearText;
    if (member == QLatin1StringView("GetTrack"))
        return ofTrackNumber(args);
    if (member == QLatin1StringView("FindElement")) {
        // A piece of an encrypted track is ciphertext; of the whole message, a piece of it.
        const CardText track = ofTrackNumber(args);
        return track == CardText::Exact ? track : CardText::PieceOfMessage;
    }
    return CardText::Exact;
}

CardText cardTextOfArgument(const QString &name, qsizetype index)
{
    const MemberInfo *member = memberFor(dispIdOfName(name), MemberKind::Method);
    if (!member || index >= qsizetype(member->params.size()))
        return CardText::Exact;
    // The answer a synchronous send hands back: a message of the reader.
    return QLatin1StringView(member->params[size_t(index)].name) == QLatin1StringView("lpstrResult")
        ? CardText::Message
        : CardText::Exact;
}

CardText cardTextOfSaved(const QString &key) { return cardTextOfProperty(key); }

QVariant shownValue(const QVariant &value, CardText how, const QString &message)
{
    if (how == CardText::Exact)
        return value;
    if (value.typeId() == QMetaType::QString)
        return shownText(value.toString(), how, message);
    if (value.typeId() == QMetaType::QVariantList) {
        QVariantList elements = value.toList();
        for (QVariant &element : elements)
            element = shownValue(element, how, message);
        return elements;
    }
    return value;
}

namespace {

bool sameText(const QVariant &a, const QVariant &b)
{
    return a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString
        && static_cast<const QString *>(a.constData())->constData()
        == static_cast<const QString *>(b.constData())->constData();
}

// The arguments as shown; the list itself, shared, when no text in it changes (the event of
// every message goes through here).
template <typename How>
QVariantList shownEach(const QVariantList &args, How how)
{
    QVariantList shown = args;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const CardText kind = how(i);
        if (kind == CardText::Exact)
            continue;
        QVariant value = shownValue(args[i], kind);
        if (!sameText(value, args[i]))
            shown[i] = std::move(value);
    }
    return shown;
}

} // namespace

QVariantList shownArguments(const QString &name, const QVariantList &args)
{
    return shownEach(args, [&](qsizetype i) { return cardTextOfArgument(name, i); });
}

QVariantList shownEventArguments(const QVariantList &args)
{
    return shownEach(args, [](qsizetype) { return CardText::Message; });
}

} // namespace velorin::shell
