// Dispatch. (placeholder until the dispatch table lands)
#include <velorin/dispatch.h>

namespace velorin {

DispatchResult invoke(ctlVelorin &, qint32, MemberKind, QVariantList &) { return {StatusMemberNotFound, 0, QStringLiteral("dispatch is not available in this build yet"), {}}; }
DispatchResult getProperty(ctlVelorin &c, const QString &) { QVariantList a; return invoke(c, 0, MemberKind::PropertyGet, a); }
DispatchResult putProperty(ctlVelorin &c, const QString &, const QVariant &) { QVariantList a; return invoke(c, 0, MemberKind::PropertyPut, a); }
DispatchResult callMethod(ctlVelorin &c, const QString &, QVariantList &a) { return invoke(c, 0, MemberKind::Method, a); }

} // namespace velorin
