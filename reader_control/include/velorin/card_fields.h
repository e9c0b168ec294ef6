#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QVariant>

namespace velorin {

// The fields of the last parsed reader message. One record exists per thread and every
// control created on that thread shares it. Members are in declaration order.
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

// This thread's record.
VELORIN_EXPORT CardFields &cardFields();

// This thread's scanning flag: set while a port scan runs, it keeps OnDataReceived from being
// raised by any control of the thread.
VELORIN_EXPORT bool &g_blnScanning();

} // namespace velorin
