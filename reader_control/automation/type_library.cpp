// The control's type library, held as data: what a type library file would describe, read by
// dispatch, by the registration code and by hosts that list the interface.
#include <velorin/type_library.h>

#include "automation/ascii_case_p.h"
#include "automation/member_table_p.h"

#include <array>

namespace velorin {

namespace {

// The fixed identifiers. Hosts and saved documents refer to them; they never change.
// library              {7955A4CE-9BF3-4DCC-B6B2-4614F0055D6A}
// class ctlVelorin     {B5B3B02D-BE03-4402-9471-A78083E53B80}
// _ctlVelorin          {3D929C89-41A3-4CA1-9F1C-1F1FE0C8F33B}
// __ctlVelorin         {9AF11E10-16CD-412E-A03D-B0781782FE0E}
// ctlVelorin___v0      {07F71ACC-4FB2-4093-B973-7C8697BD8568} (earlier _ctlVelorin)
// earlier __ctlVelorin {17687333-343A-44C8-B18B-7F7D0D8B5A03}
constexpr QUuid kLibraryId{0x7955A4CE, 0x9BF3, 0x4DCC, 0xB6, 0xB2, 0x46,
                           0x14,       0xF0,   0x05,   0x5D, 0x6A};
constexpr QUuid kClassId{0xB5B3B02D, 0xBE03, 0x4402, 0x94, 0x71, 0xA7,
                         0x80,       0x83,   0xE5,   0x3B, 0x80};
constexpr QUuid kDefaultInterfaceId{0x3D929C89, 0x41A3, 0x4CA1, 0x9F, 0x1C, 0x1F,
                                    0x1F,       0xE0,   0xC8,   0xF3, 0x3B};
constexpr QUuid kEventInterfaceId{0x9AF11E10, 0x16CD, 0x412E, 0xA0, 0x3D, 0xB0,
                                  0x78,       0x17,   0x82,   0xFE, 0x0E};
constexpr QUuid kEarlierDefaultInterfaceId{0x07F71ACC, 0x4FB2, 0x4093, 0xB9, 0x73, 0x7C,
                                           0x86,       0x97,   0xBD,   0x85, 0x68};
constexpr QUuid kEarlierEventInterfaceId{0x17687333, 0x343A, 0x44C8, 0xB1, 0x8B, 0x7F,
                                         0x7D,       0x0D,   0x8B,   0x5A, 0x03};

constexpr qint32 propertyId(qint32 n) { return 0x68030000 + n; }
constexpr qint32 methodId(qint32 n) { return 0x60030000 + n; }

using namespace members;

// _ctlVelorin in slot order, from the member table.
#define VELORIN_PROPERTY(Slot, Name, N, Type, Description)                                         \
    MemberInfo{Slot,       #Name,      MemberKind::PropertyGet, N, propertyId(N), Type,            \
               put_##Name, Description},
#define VELORIN_METHOD(Slot, Name, N, Result, Params, Description)                                 \
    MemberInfo{Slot, #Name, MemberKind::Method, N, methodId(N), Result, Params, Description},

constexpr std::array kMembers = {VELORIN_INTERFACE_MEMBERS(VELORIN_PROPERTY, VELORIN_METHOD)};

#undef VELORIN_PROPERTY
#undef VELORIN_METHOD

// Slots follow one another, a property taking two; the table above is checked here, not at run
// time.
constexpr bool slotsFollowOneAnother()
{
    qint32 next = 1;
    for (const MemberInfo &m : kMembers) {
        if (m.slot != next)
            return false;
        next += m.isProperty() ? 2 : 1;
    }
    return true;
}
static_assert(kMembers.size() == 40);
static_assert(slotsFollowOneAnother());

constexpr ParamInfo onDataReceivedParams[] = {{"lpstrData", String, ByVal, false}};
constexpr ParamInfo onErrorParams[] = {
    {"lpdwErrorCode", Integer, ByVal, false},
    {"lpstrError", String, ByVal, false},
};

// __ctlVelorin: a pure dispatch interface, so its "slots" are only the order of its events.
constexpr std::array kEvents = {
    MemberInfo{1, "OnDataReceived", MemberKind::Method, 1, 1, Void, onDataReceivedParams,
               "This event fires when card data or a command response is recieved"},
    MemberInfo{2, "OnError", MemberKind::Method, 2, 2, Void, onErrorParams,
               "This event fires on certain errors"},
};

constexpr std::array kTypes = {
    TypeInfo{"ctlVelorin", TypeKind::CoClass, kClassId, TypeCanCreate | TypeControl, 0, 0, nullptr},
    TypeInfo{"_ctlVelorin", TypeKind::Interface, kDefaultInterfaceId,
             TypeHidden | TypeDual | TypeNonExtensible | TypeOleAutomation | TypeDispatchable, 1, 1,
             nullptr},
    TypeInfo{"__ctlVelorin", TypeKind::DispInterface, kEventInterfaceId,
             TypeHidden | TypeNonExtensible | TypeDispatchable, 1, 1, nullptr},
    TypeInfo{"ctlVelorin___v0", TypeKind::Alias, kEarlierDefaultInterfaceId, TypeHidden, 0, 0,
             "_ctlVelorin"},
};

} // namespace

const TypeLibraryInfo &typeLibrary()
{
    static const TypeLibraryInfo info{"Velorin",
                                      "Velorin",
                                      50,
                                      1,
                                      0x0409,
                                      LibraryHasControls,
                                      kLibraryId,
                                      kClassId,
                                      kDefaultInterfaceId,
                                      kEarlierDefaultInterfaceId,
                                      kEventInterfaceId,
                                      kEarlierEventInterfaceId,
                                      "ctlVelorin",
                                      "Velorin.ctlVelorin",
                                      0x20591};
    return info;
}

std::span<const TypeInfo> typeInfos() { return kTypes; }
std::span<const MemberInfo> interfaceMembers() { return kMembers; }
std::span<const MemberInfo> eventMembers() { return kEvents; }

qint32 dispIdOfName(const QString &name)
{
    for (const MemberInfo &m : kMembers)
        if (equalIgnoringAsciiCase(name, QLatin1StringView(m.name)))
            return m.dispId;
    return -1;
}

const MemberInfo *memberFor(qint32 dispId)
{
    for (const MemberInfo &m : kMembers)
        if (m.dispId == dispId)
            return &m;
    return nullptr;
}

const MemberInfo *memberFor(qint32 dispId, MemberKind kind)
{
    const MemberInfo *m = memberFor(dispId);
    if (!m || m->isProperty() != (kind != MemberKind::Method))
        return nullptr;
    return m;
}

} // namespace velorin
