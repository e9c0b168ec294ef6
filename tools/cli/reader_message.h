#pragma once

#include <QDateTime>
#include <QString>

namespace velorin::cli {

// One message as the reader sent it, with what the control parsed from it. Card numbers are
// masked in every text here (velorin/card_number_mask.h), before anything can print them.
struct ReaderMessage
{
    QDateTime time;          // UTC, when the control announced it
    QString text;            // the whole message, terminator included
    bool hasFields = false;  // the control found card fields in it: a swipe, not an answer
    // The fields, only when hasFields: the masked tracks, the names from the masked data, the
    // reader's serial number, the DUKPT key serial number and the Fluxsign status.
    QString track1;
    QString track2;
    QString track3;
    QString firstName;
    QString lastName;
    QString serialNumber;
    QString keySerialNumber;
    qint32 fluxsignStatus = 0;
};

} // namespace velorin::cli
