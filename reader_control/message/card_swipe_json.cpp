// A card-swipe value and its JSON form, written and read in one place so that every program
// that carries a swipe names its fields alike.
#include <velorin/card_swipe_json.h>

#include <velorin/card_number_mask.h>

namespace velorin {

namespace {
const QString kMessage = QStringLiteral("message");
const QString kComplete = QStringLiteral("complete");
} // namespace

QJsonObject swipeToJson(const CardSwipe &swipe)
{
    if (!swipe.isSwipe())
        return {{kMessage, swipe.message()}};
    return {{kMessage, swipe.message()},
            {kComplete, swipe.isComplete()},
            {QStringLiteral("track1Masked"), swipe.track1Masked()},
            {QStringLiteral("track2Masked"), swipe.track2Masked()},
            {QStringLiteral("track3Masked"), swipe.track3Masked()},
            {QStringLiteral("track1Encrypted"), swipe.track1Encrypted()},
            {QStringLiteral("track2Encrypted"), swipe.track2Encrypted()},
            {QStringLiteral("track3Encrypted"), swipe.track3Encrypted()},
            {QStringLiteral("maskedNumber"), swipe.maskedNumber()},
            {QStringLiteral("expiry"), swipe.expiry()},
            {QStringLiteral("firstName"), swipe.firstNameMasked()},
            {QStringLiteral("lastName"), swipe.lastNameMasked()},
            {QStringLiteral("deviceSerialNumber"), swipe.deviceSerialNumber()},
            {QStringLiteral("keySerialNumber"), swipe.keySerialNumber()},
            {QStringLiteral("sessionId"), swipe.sessionId()},
            {QStringLiteral("fluxsignStatus"), swipe.fluxsignStatus()}};
}

CardSwipe swipeFromJson(const QJsonObject &object)
{
    const auto exact = [&](const char *key) { return object.value(QLatin1String(key)).toString(); };
    // The texts in clear pass the masking rule, the message as swipeFrom() masks it (its
    // clear-text field alone); ciphertext, letters or not, and identifiers, which the payment
    // needs as the reader sent them, come as they are.
    const auto text = [&](const char *key) { return maskCardNumbers(exact(key)); };
    CardSwipe s;
    s.m_message = maskReaderMessage(exact("message"));
    s.m_swipe = object.contains(kComplete);
    if (!s.m_swipe)
        return s;
    s.m_complete = object.value(kComplete).toBool();
    s.m_track1Masked = text("track1Masked");
    s.m_track2Masked = text("track2Masked");
    s.m_track3Masked = text("track3Masked");
    s.m_track1Encrypted = exact("track1Encrypted");
    s.m_track2Encrypted = exact("track2Encrypted");
    s.m_track3Encrypted = exact("track3Encrypted");
    s.m_maskedNumber = text("maskedNumber");
    s.m_expiry = text("expiry");
    s.m_firstNameMasked = text("firstName");
    s.m_lastNameMasked = text("lastName");
    s.m_firstName = s.m_firstNameMasked;
    s.m_lastName = s.m_lastNameMasked;
    s.m_deviceSerialNumber = exact("deviceSerialNumber");
    s.m_keySerialNumber = exact("keySerialNumber");
    s.m_sessionId = exact("sessionId");
    s.m_fluxsignStatus = object.value(QLatin1String("fluxsignStatus")).toInt();
    return s;
}

} // namespace velorin
