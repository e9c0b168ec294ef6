// A reader message as a card-swipe value: parsed into a record of its own, read with the
// extraction the control's members use; what comes from the clear-text field passed through
// the masking rule, what a payment forwards kept exactly.
#include <velorin/card_swipe.h>

#include "message/reader_message_parser_p.h"
#include "message/track_extraction_p.h"

#include <velorin/automation.h>
#include <velorin/card_number_mask.h>

#include <algorithm>
#include <exception>

namespace velorin {

namespace {

// Four digits after the first occurrence of mark in track ("=" of track 2, the "^" after the
// name of track 1).
QString expiryAfter(const QString &track, QChar mark, int occurrence)
{
    qsizetype at = -1;
    for (int i = 0; i < occurrence; ++i) {
        at = track.indexOf(mark, at + 1);
        if (at < 0)
            return QString();
    }
    const QString digits = track.mid(at + 1, 4);
    const bool ok = digits.size() == 4 && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
                        return c >= u'0' && c <= u'9';
                    });
    return ok ? digits : QString();
}

// A name cut from a track as the control's members cut it. Without a "/" there is none, and
// the extraction would say so by raising, which costs more than the rest of the swipe on every
// encrypted track 1.
QString nameIn(const QString &track, QString (*extraction)(const QString &))
{
    return track.contains(u'/') ? trapped([&] { return extraction(track); }) : QString();
}

} // namespace

CardSwipe swipeFrom(const QString &message, const QString &separator)
{
    CardSwipe s;
    s.m_message = maskReaderMessage(message, separator);

    // A fresh record: nothing in it comes from an earlier message. The key serial number is the
    // last field a swipe needs; a field never holds the separator, so this mark shows whether
    // the parse got that far.
    CardFields f;
    f.DUKPTKSN = separator;
    s.m_complete = parseReaderMessage(message, separator, f);
    s.m_swipe = !separator.isEmpty() && !f.CardDataMasked.isEmpty() && f.DUKPTKSN != separator;
    if (!s.m_swipe) {
        s.m_complete = false;
        return s;
    }

    s.m_track1Masked = maskCardNumbers(f.Track1Masked);
    s.m_track2Masked = maskCardNumbers(f.Track2Masked);
    s.m_track3Masked = maskCardNumbers(f.Track3Masked);
    s.m_track1LengthMasked = f.Track1LengthMasked;
    s.m_track2LengthMasked = f.Track2LengthMasked;
    s.m_track3LengthMasked = f.Track3LengthMasked;
    if (!f.Track2Masked.isEmpty())
        s.m_maskedNumber = trapped([&] {
            return ExtractElement(f.Track2Masked, QStringLiteral(";"), 0, QStringLiteral("="),
                                  nullptr);
        });
    if (s.m_maskedNumber.isEmpty() && !f.Track1Masked.isEmpty())
        s.m_maskedNumber = trapped([&] {
            return ExtractElement(f.Track1Masked, QStringLiteral("%"), 1, QStringLiteral("^"),
                                  nullptr);
        });
    s.m_maskedNumber = maskCardNumbers(s.m_maskedNumber);
    s.m_expiry = expiryAfter(f.Track2Masked, u'=', 1);
    if (s.m_expiry.isEmpty())
        s.m_expiry = expiryAfter(f.Track1Masked, u'^', 2);

    // The names as GetFNameMasked / GetLNameMasked (the whole masked field) and GetFName /
    // GetLName (track 1) give them; an encrypted track 1 gives none, and the masked data then
    // shows the name unmasked.
    s.m_firstNameMasked = maskCardNumbers(nameIn(f.CardDataMasked, ExtractFirstName));
    s.m_lastNameMasked = maskCardNumbers(nameIn(f.CardDataMasked, ExtractLastName));
    s.m_firstName = maskCardNumbers(nameIn(f.Track1, ExtractFirstName));
    s.m_lastName = maskCardNumbers(nameIn(f.Track1, ExtractLastName));
    if (s.m_firstName.isEmpty() && s.m_lastName.isEmpty()) {
        s.m_firstName = s.m_firstNameMasked;
        s.m_lastName = s.m_lastNameMasked;
    }

    // What the reader sent in the track fields, all-digit hexadecimal or not: only its
    // decryption elsewhere can tell what is in it.
    s.m_track1Encrypted = f.Track1;
    s.m_track2Encrypted = f.Track2;
    s.m_track3Encrypted = f.Track3;
    s.m_track1Length = f.Track1Length;
    s.m_track2Length = f.Track2Length;
    s.m_track3Length = f.Track3Length;

    s.m_deviceSerialNumber = f.DeviceSerialNum;
    s.m_keySerialNumber = f.DUKPTKSN;
    // The parse stores the session id as the reader sent it, in hexadecimal.
    s.m_sessionId = toText(f.SessionID);
    s.m_fluxsignStatus = f.FSignStatus;
    s.m_fluxsignLength = f.FSignLen;
    return s;
}

QDebug operator<<(QDebug debug, const CardSwipe &swipe)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << "CardSwipe(";
    if (!swipe.isSwipe())
        return debug << "answer, " << swipe.message().size() << " characters)";
    return debug << "swipe, " << swipe.message().size() << " characters, masked tracks "
                 << swipe.track1LengthMasked() << '/' << swipe.track2LengthMasked() << '/'
                 << swipe.track3LengthMasked() << ", encrypted " << swipe.track1Length() << '/'
                 << swipe.track2Length() << '/' << swipe.track3Length() << " bytes"
                 << (swipe.isComplete() ? "" : ", incomplete") << ')';
}

} // namespace velorin
