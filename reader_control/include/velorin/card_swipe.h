#pragma once

#include <velorin/velorin_global.h>

#include <QDebug>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace velorin {

// One message of the reader as a value: a card swipe with what a host shows or forwards of it
// (the masked tracks and what they show, the card holder's name, the expiry date; the encrypted
// tracks with what their decryption elsewhere needs: device and key serial numbers, session id;
// the lengths and the Fluxsign status), or a command's answer, which has the message only.
//
// What a payment forwards is exact: the encrypted tracks, the device and key serial numbers and
// the session id are what the reader sent in their fields. Everything taken from the message's
// clear-text field (the masked tracks, the masked number, the names) and the message itself
// passed the masking rule of card_number_mask.h (maskReaderMessage(): the clear-text field
// masked, every other field exact), so a clear number a reader put there is not in it.
//
// Built by swipeFrom() from the message alone, so nothing in it is left over from an earlier
// message. A value type, also in QML (card.lastName, card.maskedNumber). A default-constructed
// CardSwipe is no swipe and every field is empty or 0.
class VELORIN_EXPORT CardSwipe
{
    Q_GADGET
    Q_PROPERTY(bool valid READ isValid CONSTANT)
    Q_PROPERTY(bool swipe READ isSwipe CONSTANT)
    Q_PROPERTY(bool complete READ isComplete CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString maskedNumber READ maskedNumber CONSTANT)
    Q_PROPERTY(QString expiry READ expiry CONSTANT)
    Q_PROPERTY(QString track1Masked READ track1Masked CONSTANT)
    Q_PROPERTY(QString track2Masked READ track2Masked CONSTANT)
    Q_PROPERTY(QString track3Masked READ track3Masked CONSTANT)
    Q_PROPERTY(QString firstName READ firstName CONSTANT)
    Q_PROPERTY(QString lastName READ lastName CONSTANT)
    Q_PROPERTY(QString firstNameMasked READ firstNameMasked CONSTANT)
    Q_PROPERTY(QString lastNameMasked READ lastNameMasked CONSTANT)
    Q_PROPERTY(int track1Length READ track1Length CONSTANT)
    Q_PROPERTY(int track2Length READ track2Length CONSTANT)
    Q_PROPERTY(int track3Length READ track3Length CONSTANT)
    Q_PROPERTY(int track1LengthMasked READ track1LengthMasked CONSTANT)
    Q_PROPERTY(int track2LengthMasked READ track2LengthMasked CONSTANT)
    Q_PROPERTY(int track3LengthMasked READ track3LengthMasked CONSTANT)
    Q_PROPERTY(QString track1Encrypted READ track1Encrypted CONSTANT)
    Q_PROPERTY(QString track2Encrypted READ track2Encrypted CONSTANT)
    Q_PROPERTY(QString track3Encrypted READ track3Encrypted CONSTANT)
    Q_PROPERTY(QString deviceSerialNumber READ deviceSerialNumber CONSTANT)
    Q_PROPERTY(QString keySerialNumber READ keySerialNumber CONSTANT)
    Q_PROPERTY(QString sessionId READ sessionId CONSTANT)
    Q_PROPERTY(int fluxsignStatus READ fluxsignStatus CONSTANT)
    Q_PROPERTY(int fluxsignLength READ fluxsignLength CONSTANT)

public:
    CardSwipe() = default;

    // True for a card swipe: the message's masked card data (field 1) is not empty and the
    // message holds, and parses as far as, the ten fields a swipe is read from (up to the DUKPT
    // key serial number). False for a command's answer ("OK\r", "0003|DONE\r") and for the
    // default value. isValid() is the same, under the name QML hosts know.
    bool isSwipe() const { return m_swipe; }
    bool isValid() const { return m_swipe; }
    // True when the parser took every field, the three masked tracks included (a card without
    // track 3 is a swipe, but not complete).
    bool isComplete() const { return m_complete; }

    // The whole message, terminator included, as maskReaderMessage() gives it: a clear number in
    // the masked card data masked, every other field exact.
    QString message() const { return m_message; }

    // "4111********1111": the card number as the masked tracks show it, from track 2 (";" to
    // "="), else track 1 ("%" and the format code to "^").
    QString maskedNumber() const { return m_maskedNumber; }
    // "YYMM" as the masked track 2 (after "=") or else track 1 (after the name) holds it; empty
    // when neither holds four digits there.
    QString expiry() const { return m_expiry; }
    // Each with its sentinels ("%...?", ";...?", "+...?"); empty when the card has no such track.
    QString track1Masked() const { return m_track1Masked; }
    QString track2Masked() const { return m_track2Masked; }
    QString track3Masked() const { return m_track3Masked; }

    // The card holder's name: from track 1 when the reader sent it in the clear, otherwise from
    // the masked data, which carries the name unmasked. The last name keeps its spaces, the
    // first name loses those around it.
    QString firstName() const { return m_firstName; }
    QString lastName() const { return m_lastName; }
    // The name as the masked data alone gives it.
    QString firstNameMasked() const { return m_firstNameMasked; }
    QString lastNameMasked() const { return m_lastNameMasked; }

    // Bytes of each encrypted track (half its hexadecimal digits) and characters of each
    // masked track.
    int track1Length() const { return m_track1Length; }
    int track2Length() const { return m_track2Length; }
    int track3Length() const { return m_track3Length; }
    int track1LengthMasked() const { return m_track1LengthMasked; }
    int track2LengthMasked() const { return m_track2LengthMasked; }
    int track3LengthMasked() const { return m_track3LengthMasked; }

    // The encrypted tracks in hexadecimal, exactly as the reader sent them in their fields.
    QString track1Encrypted() const { return m_track1Encrypted; }
    QString track2Encrypted() const { return m_track2Encrypted; }
    QString track3Encrypted() const { return m_track3Encrypted; }

    // The reader's serial number, as sent.
    QString deviceSerialNumber() const { return m_deviceSerialNumber; }
    // The DUKPT key serial number, as sent.
    QString keySerialNumber() const { return m_keySerialNumber; }
    // The session id in hexadecimal, as the reader sent it.
    QString sessionId() const { return m_sessionId; }
    int fluxsignStatus() const { return m_fluxsignStatus; }
    // Bytes of Fluxsign data (half its hexadecimal digits).
    int fluxsignLength() const { return m_fluxsignLength; }

    // Every field, as a defaulted comparison would compare them; written out so that hosts
    // compiling as C++17 can include this header.
    friend bool operator==(const CardSwipe &a, const CardSwipe &b)
    {
        return a.m_swipe == b.m_swipe && a.m_complete == b.m_complete && a.m_message == b.m_message
            && a.m_maskedNumber == b.m_maskedNumber && a.m_expiry == b.m_expiry
            && a.m_track1Masked == b.m_track1Masked && a.m_track2Masked == b.m_track2Masked
            && a.m_track3Masked == b.m_track3Masked && a.m_firstName == b.m_firstName
            && a.m_lastName == b.m_lastName && a.m_firstNameMasked == b.m_firstNameMasked
            && a.m_lastNameMasked == b.m_lastNameMasked && a.m_track1Length == b.m_track1Length
            && a.m_track2Length == b.m_track2Length && a.m_track3Length == b.m_track3Length
            && a.m_track1LengthMasked == b.m_track1LengthMasked
            && a.m_track2LengthMasked == b.m_track2LengthMasked
            && a.m_track3LengthMasked == b.m_track3LengthMasked
            && a.m_track1Encrypted == b.m_track1Encrypted
            && a.m_track2Encrypted == b.m_track2Encrypted
            && a.m_track3Encrypted == b.m_track3Encrypted
            && a.m_deviceSerialNumber == b.m_deviceSerialNumber
            && a.m_keySerialNumber == b.m_keySerialNumber && a.m_sessionId == b.m_sessionId
            && a.m_fluxsignStatus == b.m_fluxsignStatus && a.m_fluxsignLength == b.m_fluxsignLength;
    }
    friend bool operator!=(const CardSwipe &a, const CardSwipe &b) { return !(a == b); }

private:
    friend VELORIN_EXPORT CardSwipe swipeFrom(const QString &message, const QString &separator);
    friend VELORIN_EXPORT CardSwipe swipeFromJson(const QJsonObject &object);
    // The JSON form's one table of keys and members (card_swipe_json.cpp), which writes and
    // reads every field.
    friend struct CardSwipeJsonForm;

    bool m_swipe = false;
    bool m_complete = false;
    QString m_message;
    QString m_maskedNumber;
    QString m_expiry;
    QString m_track1Masked;
    QString m_track2Masked;
    QString m_track3Masked;
    QString m_firstName;
    QString m_lastName;
    QString m_firstNameMasked;
    QString m_lastNameMasked;
    int m_track1Length = 0;
    int m_track2Length = 0;
    int m_track3Length = 0;
    int m_track1LengthMasked = 0;
    int m_track2LengthMasked = 0;
    int m_track3LengthMasked = 0;
    QString m_track1Encrypted;
    QString m_track2Encrypted;
    QString m_track3Encrypted;
    QString m_deviceSerialNumber;
    QString m_keySerialNumber;
    QString m_sessionId;
    int m_fluxsignStatus = 0;
    int m_fluxsignLength = 0;
};

// The message (terminator included) as a CardSwipe: parsed at separator into a record of its
// own with the parser and the extraction functions the control's members use, so a swipe holds
// exactly what the control's properties show right after the control announced the message,
// without what an earlier message left there. Never throws (short of memory).
VELORIN_EXPORT CardSwipe swipeFrom(const QString &message,
                                   const QString &separator = QStringLiteral("|"));

// Lengths and what kind of message it is; never a card's text, masked or not.
VELORIN_EXPORT QDebug operator<<(QDebug debug, const CardSwipe &swipe);

} // namespace velorin
