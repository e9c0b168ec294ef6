#pragma once

#include <QString>
#include <QVariant>

namespace velorin {

// The fields of a parsed reader message. The controls of a thread share one such record
// (modBluetooth_p.h); the parser itself fills whichever record its caller owns.
struct CardFields
{
    QString Track1Masked;
    QString Track2Masked;
    QString Track3Masked;
    QString Track1;
    QString Track2;
    QString Track3;
    QString CardDataMasked;
    QString Field2;
    QString SixCharField;
    QString ExtraField1;
    QString ExtraField2;
    QString TailChars;
    qint32 FSignStatus = 0;
    QVariant FSignData; // no value until first stored
    QString DeviceSerialNum;
    QString DUKPTKSN;
    QVariant SessionID; // no value until first stored
    qint32 Track1Length = 0;
    qint32 Track1LengthMasked = 0;
    qint32 Track2Length = 0;
    qint32 Track2LengthMasked = 0;
    qint32 Track3Length = 0;
    qint32 Track3LengthMasked = 0;
    qint32 FSignLen = 0;
};

} // namespace velorin
