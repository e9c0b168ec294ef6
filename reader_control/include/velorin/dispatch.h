#pragma once

#include <velorin/type_library.h>
#include <velorin/velorin_global.h>

#include <QString>
#include <QVariant>
#include <QVariantList>

namespace velorin {

class ctlVelorin;

// Statuses a dispatch caller sees besides 0x800A0000 + n for a run-time error n.
enum DispatchStatus : qint32 {
    StatusOk = 0,
    StatusMemberNotFound = qint32(0x80020003),
    StatusTypeMismatch = qint32(0x80020005),
    StatusBadParamCount = qint32(0x8002000E),
    StatusParamNotOptional = qint32(0x8002000F),
    StatusUnknownName = qint32(0x80020006),
    StatusUnexpected =
        qint32(0x8000FFFF), // a failure inside the library other than a run-time error
};

struct DispatchResult
{
    qint32 status = StatusOk;
    qint32 number = 0;   // the run-time error number, 0 on success
    QString description; // its text
    QVariant value;      // the result on success
    bool ok() const { return status == StatusOk; }
};

// Calls a member by dispatch id. args holds the arguments in declaration order; trailing
// optional arguments may be left out (they are then absent, not empty). Arguments are converted
// to their parameter types before the member runs (a failed conversion: 0x800A0000 + 13 or 6,
// and the member does not run); by-reference arguments are written back into args after the
// call with their parameter types, also when the member failed after changing them.
// Fails with StatusMemberNotFound for an unknown id or a property called as a method (or the
// reverse), StatusBadParamCount for a wrong argument count, 0x800A0000 + n for run-time error n.
VELORIN_EXPORT DispatchResult invoke(ctlVelorin &control, qint32 dispId, MemberKind kind,
                                     QVariantList &args);

// Convenience by name (property get/put and method), for hosts that script the control.
// Names match ignoring ASCII case; an unknown one fails with StatusUnknownName.
VELORIN_EXPORT DispatchResult getProperty(ctlVelorin &control, const QString &name);
VELORIN_EXPORT DispatchResult putProperty(ctlVelorin &control, const QString &name,
                                          const QVariant &value);
VELORIN_EXPORT DispatchResult callMethod(ctlVelorin &control, const QString &name,
                                         QVariantList &args);

} // namespace velorin
