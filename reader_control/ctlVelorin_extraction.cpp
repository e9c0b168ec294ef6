// Track and field extraction members of the control. (placeholder until extraction lands)
#include "ctlVelorin_p.h"

#include <velorin/runtime_error.h>

namespace velorin {

// Answers every extraction call by raising InvalidProcedureCall with a text that names the member,
// so the caller gets an error instead of an empty string that could pass for an empty field. No
// body reads the control or the card record, and the parameters stay unnamed because nothing uses
// them. None of the bodies has a return statement, so they rely on raiseError not coming back.
QString ctlVelorin::FindElement(qint16, const QString &, qint16, const QString &, QVariant *)
{
    raiseError(InvalidProcedureCall, QStringLiteral("FindElement is not available in this build yet"));
}
QString ctlVelorin::FindElementMasked(qint16, const QString &, qint16, const QString &, QVariant *)
{
    raiseError(InvalidProcedureCall, QStringLiteral("FindElementMasked is not available in this build yet"));
}
QString ctlVelorin::GetFName() {     raiseError(InvalidProcedureCall, QStringLiteral("GetFName is not available in this build yet")); }
QString ctlVelorin::GetFNameMasked() {     raiseError(InvalidProcedureCall, QStringLiteral("GetFNameMasked is not available in this build yet")); }
QString ctlVelorin::GetLName() {     raiseError(InvalidProcedureCall, QStringLiteral("GetLName is not available in this build yet")); }
QString ctlVelorin::GetLNameMasked() {     raiseError(InvalidProcedureCall, QStringLiteral("GetLNameMasked is not available in this build yet")); }
// The track number is taken by reference but not touched, so the caller's variable keeps its value
// when the error is raised.
QString ctlVelorin::GetTrack(qint16 &) {     raiseError(InvalidProcedureCall, QStringLiteral("GetTrack is not available in this build yet")); }
QString ctlVelorin::GetTrackMasked(qint16 &) {     raiseError(InvalidProcedureCall, QStringLiteral("GetTrackMasked is not available in this build yet")); }
QString ctlVelorin::SessionIDHexString() {     raiseError(InvalidProcedureCall, QStringLiteral("SessionIDHexString is not available in this build yet")); }
QString ctlVelorin::FSignDataHexString() {     raiseError(InvalidProcedureCall, QStringLiteral("FSignDataHexString is not available in this build yet")); }

} // namespace velorin
