// Track and field extraction members of the control. They only read the thread's card fields
// and this control's last message; all but FSignDataHexString answer a failure with "".
#include "control/ctlVelorin_p.h"

#include "control/modBluetooth_p.h"
#include "message/track_extraction_p.h"

#include <velorin/automation.h>

#include <exception>

namespace velorin {

QString ctlVelorin::GetTrack(qint16 &TrackNum)
{
    const CardFields &f = cardFields();
    return trapped(
        [&] { return SelectTrack(TrackNum, d->m_CardData, f.Track1, f.Track2, f.Track3); });
}

QString ctlVelorin::GetTrackMasked(qint16 &TrackNum)
{
    const CardFields &f = cardFields();
    return trapped([&] {
        return SelectTrack(TrackNum, f.CardDataMasked, f.Track1Masked, f.Track2Masked,
                           f.Track3Masked);
    });
}

QString ctlVelorin::GetFName()
{
    return trapped([] { return ExtractFirstName(cardFields().Track1); });
}

QString ctlVelorin::GetFNameMasked()
{
    // The whole masked field, not just its track 1: the names sit in track 1 anyway.
    return trapped([] { return ExtractFirstName(cardFields().CardDataMasked); });
}

QString ctlVelorin::GetLName()
{
    return trapped([] { return ExtractLastName(cardFields().Track1); });
}

QString ctlVelorin::GetLNameMasked()
{
    return trapped([] { return ExtractLastName(cardFields().CardDataMasked); });
}

QString ctlVelorin::FindElement(qint16 TrackNum, const QString &RefChar, qint16 Displacement,
                                const QString &NumDigits, QVariant *DirectionBack)
{
    const QString track = GetTrack(TrackNum);
    return trapped(
        [&] { return ExtractElement(track, RefChar, Displacement, NumDigits, DirectionBack); });
}

QString ctlVelorin::FindElementMasked(qint16 TrackNum, const QString &RefChar, qint16 Displacement,
                                      const QString &NumDigits, QVariant *DirectionBack)
{
    const QString track = GetTrackMasked(TrackNum);
    return trapped(
        [&] { return ExtractElement(track, RefChar, Displacement, NumDigits, DirectionBack); });
}

QString ctlVelorin::SessionIDHexString()
{
    return trapped([] { return SessionIdHex(cardFields().SessionID); });
}

QString ctlVelorin::FSignDataHexString()
{
    // No trap here: a value without a text form (null, array) is the caller's error 13.
    return toText(cardFields().FSignData);
}

} // namespace velorin
