// A card swipe read through the reader control's members, right after it announced the message.
#include <velorin/card_swipe.h>

#include <velorin/automation.h>
#include <velorin/card_number_mask.h>
#include <velorin/ctlVelorin.h>

#include <algorithm>

namespace velorin {

namespace {

// The fields a swipe is read from end with the DUKPT key serial number, field 10.
constexpr qsizetype kSwipeFields = 10;

bool isHexadecimal(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
    });
}

// An encrypted track as the reader sends it is hexadecimal; anything else could be a clear
// track, which a swipe never holds. So could hexadecimal text with a card number in it (an EMV
// track with its "D" separator): dropped too, since a masked ciphertext would be no use to its
// decryption (about one random track 1 in forty holds such a run).
QString encryptedOnly(const QString &track)
{
    return isHexadecimal(track) && maskCardNumbers(track) == track ? track : QString();
}

} // namespace

CardSwipe CardSwipe::fromMessage(const QString &message, ctlVelorin &control)
{
    const QStringList fields = message.split(QLatin1Char('|'));
    if (fields.size() <= kSwipeFields || fields.front().isEmpty())
        return {};
    // The parse stops at the first field it cannot take and leaves the rest from an earlier
    // message: this one counts only when the control holds its first and last field.
    const QString masked = control.CardDataMasked();
    if (masked != fields.front() || control.DUKPTKSN() != fields.at(kSwipeFields - 1))
        return {};

    CardSwipe s;
    s.m_valid = true;

    // A failed cut leaves an earlier card's masked track in the control; one that this
    // message's masked data does not hold is not this card's.
    // Each text is masked once more as a reader masks (velorin/card_number_mask.h): a reader may
    // leave a number clear in a track or in the name field.
    const auto maskedTrack = [&](qint16 number, QString &track, int &length, qint32 controlLength) {
        track = control.GetTrackMasked(number);
        if (masked.contains(track)) {
            track = maskCardNumbers(track);
            length = controlLength;
        } else {
            track.clear();
            length = 0;
        }
    };
    maskedTrack(1, s.m_track1Masked, s.m_track1LengthMasked, control.Track1LengthMasked());
    maskedTrack(2, s.m_track2Masked, s.m_track2LengthMasked, control.Track2LengthMasked());
    maskedTrack(3, s.m_track3Masked, s.m_track3LengthMasked, control.Track3LengthMasked());
    if (!s.m_track2Masked.isEmpty())
        s.m_maskedNumber = control.FindElementMasked(2, QStringLiteral(";"), 0, QStringLiteral("="));
    if (s.m_maskedNumber.isEmpty() && !s.m_track1Masked.isEmpty())
        s.m_maskedNumber = control.FindElementMasked(1, QStringLiteral("%"), 1, QStringLiteral("^"));
    s.m_maskedNumber = maskCardNumbers(s.m_maskedNumber);

    s.m_firstNameMasked = maskCardNumbers(control.GetFNameMasked());
    s.m_lastNameMasked = maskCardNumbers(control.GetLNameMasked());
    s.m_firstName = maskCardNumbers(control.GetFName());
    s.m_lastName = maskCardNumbers(control.GetLName());
    // An encrypted track 1 gives no name; the masked data shows it unmasked.
    if (s.m_firstName.isEmpty() && s.m_lastName.isEmpty()) {
        s.m_firstName = s.m_firstNameMasked;
        s.m_lastName = s.m_lastNameMasked;
    }

    const auto encryptedTrack = [&](qint16 number) { return encryptedOnly(control.GetTrack(number)); };
    s.m_track1Encrypted = encryptedTrack(1);
    s.m_track2Encrypted = encryptedTrack(2);
    s.m_track3Encrypted = encryptedTrack(3);
    s.m_track1Length = control.Track1Length();
    s.m_track2Length = control.Track2Length();
    s.m_track3Length = control.Track3Length();

    s.m_deviceSerialNumber = control.DeviceSerialNum();
    s.m_keySerialNumber = control.DUKPTKSN();
    // A parse stores the session id as the reader sent it, in hexadecimal; only restored
    // properties hold it as an array of bytes.
    const QVariant sessionId = control.SessionID();
    s.m_sessionId = varTypeOf(sessionId) == VarType::Array ? control.SessionIDHexString() : toText(sessionId);
    s.m_fluxsignStatus = control.FSignStatus();
    s.m_fluxsignLength = control.FSignLen();
    return s;
}

} // namespace velorin
