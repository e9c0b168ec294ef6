#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velorin::testing {

// A reader message as a payment sees it: what the reader sent, and what every face that masks
// must show of it. The generator builds the clear-text field from its parts, so it knows the
// masked form without running the mask.
struct PaymentMessage
{
    QString sent;       // the whole message, terminator included
    QString masked;     // the same with the clear numbers of field 1 (number, name) masked
    QStringList fields; // sent, split at "|" (the last holds the terminator)
    QString track1Masked, track2Masked, track3Masked; // as masked (track 3 may be empty)
    QString firstName, lastName;                      // as masked

    // The fields a payment forwards, exactly as sent.
    QString track(int n) const { return fields.at(1 + n); }
    QString fluxsignData() const { return fields.at(6); }
    QString serialNumber() const { return fields.at(7); }
    QString sessionId() const { return fields.at(8); }
    QString keySerialNumber() const { return fields.at(9); }
};

// Message index of the generator seeded with seed, made on demand so that a hundred thousand
// need not be held at once: hexadecimal ciphertext (some of it holding runs of digits that pass
// the Luhn check, some of it all digits), session ids, serial numbers and key serial numbers of
// the same kinds (9011880123456 and a decimal counter among them), and in field 1 a masked or a
// clear card number and names, some holding a clear number.
PaymentMessage paymentMessage(quint32 seed, int index);

// Messages from to from + count - 1, one after the other, as a reader sends them.
QByteArray paymentStream(quint32 seed, int from, int count);

} // namespace velorin::testing
