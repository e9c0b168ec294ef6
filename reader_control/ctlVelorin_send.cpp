// Command sending and waiting. (placeholder until the serial link lands)
#include "ctlVelorin_p.h"

#include <velorin/runtime_error.h>

namespace velorin {

// Refuses every send, wait and scan by raising InvalidProcedureCall with the member's name in the
// text. Nothing is written to a port and no by-reference argument is changed, so a caller finds
// its variables as they were. The bodies return no value and depend on raiseError leaving them by
// other means.
bool ctlVelorin::SendDataSync(const QString &, QVariant &) {     raiseError(InvalidProcedureCall, QStringLiteral("SendDataSync is not available in this build yet")); }
bool ctlVelorin::SendDataSyncWlen(const QString &, QVariant &) {     raiseError(InvalidProcedureCall, QStringLiteral("SendDataSyncWlen is not available in this build yet")); }
bool ctlVelorin::SendData(QString &) {     raiseError(InvalidProcedureCall, QStringLiteral("SendData is not available in this build yet")); }
bool ctlVelorin::SendDataWlen(QString &) {     raiseError(InvalidProcedureCall, QStringLiteral("SendDataWlen is not available in this build yet")); }
bool ctlVelorin::Wait(qint16 &) {     raiseError(InvalidProcedureCall, QStringLiteral("Wait is not available in this build yet")); }
qint16 ctlVelorin::ScanPorts(qint16 &, qint16 &) {     raiseError(InvalidProcedureCall, QStringLiteral("ScanPorts is not available in this build yet")); }

} // namespace velorin
