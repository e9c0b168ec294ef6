// A card-swipe value and its JSON form, written and read in one place so that every program
// that carries a swipe names its fields alike.
#include <velorin/card_swipe_json.h>

#include <velorin/card_number_mask.h>

#include <array>

namespace velorin {

// Every field of a swipe under its key, in the one table both directions walk: a field the
// value gains is carried once it has its row, written and read alike.
struct CardSwipeJsonForm
{
    // How a text is taken from a form: through the masking rule, as clear text is, or exactly,
    // as a payment needs ciphertext and identifiers, whatever digits they hold. (The message,
    // which answers carry too, has a rule of its own.)
    enum class Reading { Clear, Exact };
    struct Text
    {
        QLatin1String key;
        QString CardSwipe::*member;
        Reading reading;
    };
    struct Number
    {
        QLatin1String key;
        int CardSwipe::*member;
    };

    static const std::array<Text, 15> texts;
    static const std::array<Number, 8> numbers;
};

namespace {
const QString kMessage = QStringLiteral("message");
const QString kComplete = QStringLiteral("complete");
constexpr auto kClear = CardSwipeJsonForm::Reading::Clear;
constexpr auto kExact = CardSwipeJsonForm::Reading::Exact;
} // namespace

const std::array<CardSwipeJsonForm::Text, 15> CardSwipeJsonForm::texts{{
    {QLatin1String("track1Masked"), &CardSwipe::m_track1Masked, kClear},
    {QLatin1String("track2Masked"), &CardSwipe::m_track2Masked, kClear},
    {QLatin1String("track3Masked"), &CardSwipe::m_track3Masked, kClear},
    {QLatin1String("maskedNumber"), &CardSwipe::m_maskedNumber, kClear},
    {QLatin1String("expiry"), &CardSwipe::m_expiry, kClear},
    {QLatin1String("firstName"), &CardSwipe::m_firstName, kClear},
    {QLatin1String("lastName"), &CardSwipe::m_lastName, kClear},
    {QLatin1String("firstNameMasked"), &CardSwipe::m_firstNameMasked, kClear},
    {QLatin1String("lastNameMasked"), &CardSwipe::m_lastNameMasked, kClear},
    {QLatin1String("track1Encrypted"), &CardSwipe::m_track1Encrypted, kExact},
    {QLatin1String("track2Encrypted"), &CardSwipe::m_track2Encrypted, kExact},
    {QLatin1String("track3Encrypted"), &CardSwipe::m_track3Encrypted, kExact},
    {QLatin1String("deviceSerialNumber"), &CardSwipe::m_deviceSerialNumber, kExact},
    {QLatin1String("keySerialNumber"), &CardSwipe::m_keySerialNumber, kExact},
    {QLatin1String("sessionId"), &CardSwipe::m_sessionId, kExact},
}};

const std::array<CardSwipeJsonForm::Number, 8> CardSwipeJsonForm::numbers{{
    {QLatin1String("track1Length"), &CardSwipe::m_track1Length},
    {QLatin1String("track2Length"), &CardSwipe::m_track2Length},
    {QLatin1String("track3Length"), &CardSwipe::m_track3Length},
    {QLatin1String("track1LengthMasked"), &CardSwipe::m_track1LengthMasked},
    {QLatin1String("track2LengthMasked"), &CardSwipe::m_track2LengthMasked},
    {QLatin1String("track3LengthMasked"), &CardSwipe::m_track3LengthMasked},
    {QLatin1String("fluxsignStatus"), &CardSwipe::m_fluxsignStatus},
    {QLatin1String("fluxsignLength"), &CardSwipe::m_fluxsignLength},
}};

QJsonObject swipeToJson(const CardSwipe &swipe)
{
    if (!swipe.isSwipe())
        return {{kMessage, swipe.message()}};
    QJsonObject object{{kMessage, swipe.message()}, {kComplete, swipe.isComplete()}};
    for (const CardSwipeJsonForm::Text &text : CardSwipeJsonForm::texts)
        object.insert(text.key, swipe.*text.member);
    for (const CardSwipeJsonForm::Number &number : CardSwipeJsonForm::numbers)
        object.insert(number.key, swipe.*number.member);
    return object;
}

CardSwipe swipeFromJson(const QJsonObject &object)
{
    CardSwipe s;
    // Masked as swipeFrom() masks a message: its clear-text field alone.
    s.m_message = maskReaderMessage(object.value(kMessage).toString());
    s.m_swipe = object.contains(kComplete);
    if (!s.m_swipe)
        return s;
    s.m_complete = object.value(kComplete).toBool();
    for (const CardSwipeJsonForm::Text &text : CardSwipeJsonForm::texts) {
        const QString value = object.value(text.key).toString();
        s.*text.member = text.reading == kClear ? maskCardNumbers(value) : value;
    }
    for (const CardSwipeJsonForm::Number &number : CardSwipeJsonForm::numbers)
        s.*number.member = object.value(number.key).toInt();
    // A writer before the masked names had their keys wrote the masked data's names as
    // "firstName" and "lastName".
    if (!object.contains(QLatin1String("firstNameMasked"))
        && !object.contains(QLatin1String("lastNameMasked"))) {
        s.m_firstNameMasked = s.m_firstName;
        s.m_lastNameMasked = s.m_lastName;
    }
    return s;
}

} // namespace velorin
