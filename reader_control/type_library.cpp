// Type library. (placeholder until the dispatch table lands)
#include <velorin/type_library.h>

namespace velorin {

const TypeLibraryInfo &typeLibrary()
{
    static const TypeLibraryInfo info{"Velorin", "Velorin", 50, 1, 0x0409, 0x2, {}, {}, {}, {}, {}, {},
                                      "ctlVelorin", "Velorin.ctlVelorin", 0x20591};
    return info;
}
std::span<const MemberInfo> interfaceMembers() { return {}; }
std::span<const MemberInfo> eventMembers() { return {}; }
qint32 dispIdOfName(const QString &) { return -1; }
const MemberInfo *memberFor(qint32, MemberKind) { return nullptr; }

} // namespace velorin
