#pragma once

#include <velorin/velorin_global.h>

#include <QObject>
#include <QString>

namespace velorin {

class ctlVelorin;

// One card swipe as a host shows or forwards it: the masked tracks and what they show (the
// masked number, the card holder's name), the encrypted tracks with what their decryption
// elsewhere needs (device and key serial numbers, session id), the lengths and the Fluxsign
// status.
// It holds nothing of a clear card number beyond what the masked tracks show: every text is
// masked as velorin/card_number_mask.h says (a reader may leave a number clear in a track or in
// the name field), and an encrypted track is kept only when it is hexadecimal, as the reader
// encrypts it, and holds no number that mask would hide.
//
// A value type, also in QML (card.lastName, card.maskedNumber). A default-constructed
// CardSwipe is not valid and every field is empty or 0.
class VELORIN_EXPORT CardSwipe
{
    Q_GADGET
    Q_PROPERTY(bool valid READ isValid CONSTANT)
    Q_PROPERTY(QString maskedNumber READ maskedNumber CONSTANT)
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

    // The swipe in message, the message the control has just announced (OnDataReceived), read
    // through the control's members. Not valid when the message carries no swipe: its masked
    // card data (field 1) is empty, it lacks one of the ten fields a swipe is read from
    // (command responses such as "OK\r"), or the control could not parse it that far. The
    // masked number comes from the masked track 2 (";" to "="), else track 1 ("%" and the
    // format code to "^"); a masked track and its length only when the message's masked data
    // holds it (the control keeps an earlier card's track when a message lacks one). Raises
    // what the control's members raise (387 at design time).
    static CardSwipe fromMessage(const QString &message, ctlVelorin &control);

    bool isValid() const { return m_valid; }

    // "4111********1111": the card number as the masked tracks show it.
    QString maskedNumber() const { return m_maskedNumber; }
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

    // The encrypted tracks in hexadecimal, as the reader sent them; empty for a track that is
    // not hexadecimal (a reader that sends clear tracks) or holds a run of digits that
    // maskCardNumbers would mask (an EMV track in clear; by chance, about one ciphertext of a
    // track 1 in forty).
    QString track1Encrypted() const { return m_track1Encrypted; }
    QString track2Encrypted() const { return m_track2Encrypted; }
    QString track3Encrypted() const { return m_track3Encrypted; }

    QString deviceSerialNumber() const { return m_deviceSerialNumber; }
    // The DUKPT key serial number.
    QString keySerialNumber() const { return m_keySerialNumber; }
    // The session id in hexadecimal, as the reader sent it.
    QString sessionId() const { return m_sessionId; }
    int fluxsignStatus() const { return m_fluxsignStatus; }
    // Bytes of Fluxsign data (half its hexadecimal digits).
    int fluxsignLength() const { return m_fluxsignLength; }

private:
    bool m_valid = false;
    QString m_maskedNumber;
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

} // namespace velorin
