// Message parser and extraction. (placeholder until the parser lands)
#include <velorin/modBluetooth.h>
#include <velorin/runtime_error.h>

namespace velorin {

// Gives every call a fixed outcome without reading its arguments: the parser reports false, the
// position search returns the single entry 0 that stands for "not found", and the other
// extractions raise InvalidProcedureCall, which their callers must catch.
bool ParseReaderMessage(const QString &, const QString &) { return false; }
QString SelectTrack(qint16, const QString &, const QString &, const QString &, const QString &) { raiseError(InvalidProcedureCall); }
QString ExtractFirstName(const QString &) { raiseError(InvalidProcedureCall); }
QString ExtractLastName(const QString &) { raiseError(InvalidProcedureCall); }
QList<qint32> FindAllPositions(const QString &, const QString &) { return {0}; }
QString ExtractElement(const QString &, const QString &, qint16, const QString &, const QVariant *) { raiseError(InvalidProcedureCall); }
QString SessionIdHex(const QVariant &) { raiseError(InvalidProcedureCall); }

} // namespace velorin
