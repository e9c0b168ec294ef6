// The control's type library, held as data: what a type library file would describe, read by
// dispatch, by the registration code and by hosts that list the interface.
#include <velorin/type_library.h>

#include "ascii_case_p.h"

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
constexpr QUuid kLibraryId{0x7955A4CE, 0x9BF3, 0x4DCC, 0xB6, 0xB2, 0x46, 0x14, 0xF0, 0x05, 0x5D, 0x6A};
// Each QUuid takes the groups of the written form in order: one 32-bit number, two 16-bit numbers,
// then the last two groups split into eight single bytes.
constexpr QUuid kClassId{0xB5B3B02D, 0xBE03, 0x4402, 0x94, 0x71, 0xA7, 0x80, 0x83, 0xE5, 0x3B, 0x80};
constexpr QUuid kDefaultInterfaceId{0x3D929C89, 0x41A3, 0x4CA1, 0x9F, 0x1C, 0x1F, 0x1F, 0xE0, 0xC8, 0xF3, 0x3B};
constexpr QUuid kEventInterfaceId{0x9AF11E10, 0x16CD, 0x412E, 0xA0, 0x3D, 0xB0, 0x78, 0x17, 0x82, 0xFE, 0x0E};
// The earlier default interface keeps an entry of its own in kTypes, as an alias that leads to
// _ctlVelorin.
constexpr QUuid kEarlierDefaultInterfaceId{0x07F71ACC, 0x4FB2, 0x4093, 0xB9, 0x73, 0x7C, 0x86, 0x97, 0xBD, 0x85, 0x68};
// Unlike the earlier default interface, this one has no entry in kTypes; it is reported only
// through typeLibrary().
constexpr QUuid kEarlierEventInterfaceId{0x17687333, 0x343A, 0x44C8, 0xB1, 0x8B, 0x7F, 0x7D, 0x0D, 0x8B, 0x5A, 0x03};

// Properties and methods get dispatch ids from separate bases, so equal small numbers could not
// clash. Both bases are positive as qint32, which leaves -1 free to mean "no such name" in
// dispIdOfName.
constexpr qint32 propertyId(qint32 n) { return 0x68030000 + n; }
constexpr qint32 methodId(qint32 n) { return 0x60030000 + n; }

// Short names that keep the parameter and member tables below readable; they stay inside this
// unnamed namespace.
constexpr VarType Boolean = VarType::Boolean;
constexpr VarType Integer = VarType::Integer;
constexpr VarType Long = VarType::Long;
constexpr VarType String = VarType::String;
constexpr VarType Variant = VarType::Variant;
constexpr VarType Void = VarType::Void;
// The last two items of a ParamInfo are plain flags: the first tells whether the argument is
// passed by reference, the second whether it may be left out. Both are bool, so swapping them
// still compiles.
constexpr bool ByVal = false;
constexpr bool ByRef = true;
constexpr bool Optional = true;

// A property put's one parameter: New_<Property>, by value, of the property's type.
#define VELORIN_PUT_PARAM(Name, Type)                                                            \
    constexpr ParamInfo put_##Name[] = {{"New_" #Name, Type, ByVal, false}};

// Every property needs a line here, because VELORIN_PROPERTY refers to put_ followed by its name
// and does not compile without it. The type is written once here and once in kMembers; nothing
// compares the two, so change them together.
VELORIN_PUT_PARAM(Enabled, Boolean)
VELORIN_PUT_PARAM(CardData, String)
VELORIN_PUT_PARAM(CardDataMasked, String)
VELORIN_PUT_PARAM(DeviceSerialNum, String)
VELORIN_PUT_PARAM(DUKPTKSN, String)
VELORIN_PUT_PARAM(FSignData, Variant)
VELORIN_PUT_PARAM(FSignLen, Long)
VELORIN_PUT_PARAM(FSignStatus, Long)
VELORIN_PUT_PARAM(DeviceOpen, Boolean)
VELORIN_PUT_PARAM(SessionID, Variant)
VELORIN_PUT_PARAM(CommandOutput, String)
VELORIN_PUT_PARAM(Track1Length, Long)
VELORIN_PUT_PARAM(Track1LengthMasked, Long)
VELORIN_PUT_PARAM(Track2Length, Long)
VELORIN_PUT_PARAM(Track2LengthMasked, Long)
VELORIN_PUT_PARAM(Track3Length, Long)
VELORIN_PUT_PARAM(Track3LengthMasked, Long)
VELORIN_PUT_PARAM(DeviceSettings, String)
VELORIN_PUT_PARAM(DevicePort, Integer)
VELORIN_PUT_PARAM(RXTimeOut, Long)
VELORIN_PUT_PARAM(TermChar, String)

#undef VELORIN_PUT_PARAM

constexpr ParamInfo findElementParams[] = {
    {"TrackNum", Integer, ByVal, false},
    {"RefChar", String, ByVal, false},
    {"Displacement", Integer, ByVal, false},
    {"NumDigits", String, ByVal, false},
    {"DirectionBack", Variant, ByRef, Optional},
};
// Here TrackNum is passed by reference, whereas FindElement takes a parameter of the same name by
// value. GetTrack and GetTrackMasked share this list, so a change to it alters both signatures.
constexpr ParamInfo trackNumParams[] = {{"TrackNum", Integer, ByRef, false}};
constexpr ParamInfo saveDefSettingParams[] = {
    {"Key", String, ByRef, false},
    {"Setting", String, ByRef, false},
};
// strDefault comes last because optional parameters follow the required ones; it is a Variant, a
// type that can also express an argument that was not given.
constexpr ParamInfo getDefSettingParams[] = {
    {"Key", String, ByRef, false},
    {"strDefault", Variant, ByVal, Optional},
};
// The response travels back through lpstrResult, hence a Variant by reference; the Boolean result
// of the two methods that share this list is separate from it.
constexpr ParamInfo sendSyncParams[] = {
    {"lpstrData", String, ByVal, false},
    {"lpstrResult", Variant, ByRef, false},
};
constexpr ParamInfo sendParams[] = {{"lpstrData", String, ByRef, false}};
constexpr ParamInfo waitParams[] = {{"WaitTime", Integer, ByRef, false}};
constexpr ParamInfo scanPortsParams[] = {
    {"StartPort", Integer, ByRef, false},
    {"TimeOutPort", Integer, ByRef, false},
};

// An empty list lets methods without parameters fill the same field as the others, so readers of
// the table can loop over it without a special case.
constexpr std::span<const ParamInfo> none;

// One entry stands for both reading and writing a property. Its kind is PropertyGet, its
// parameters are those of the put, and Slot is the first of the two slots it takes. N is used
// twice, as the plain number and as the base of the dispatch id, so the two cannot drift apart.
#define VELORIN_PROPERTY(Slot, Name, N, Type, Description)                                       \
    MemberInfo { Slot, #Name, MemberKind::PropertyGet, N, propertyId(N), Type, put_##Name, Description }
// A method names its parameter list explicitly, since several methods share one, and takes a
// single slot.
#define VELORIN_METHOD(Slot, Name, N, Result, Params, Description)                               \
    MemberInfo { Slot, #Name, MemberKind::Method, N, methodId(N), Result, Params, Description }

// _ctlVelorin in slot order; the descriptions are the help strings hosts show, kept as written.
constexpr std::array kMembers = {
    VELORIN_PROPERTY(1, Enabled, 20, Boolean,
        "Returns/sets a value that determines whether an object can respond to user-generated events."),
    VELORIN_PROPERTY(3, CardData, 19, String,
        "Returns/sets a value that is the data read from the card or response from a command"),
    VELORIN_PROPERTY(5, CardDataMasked, 18, String,
        "Returns/sets a value that is the masked data read from the card or response from a command"),
    VELORIN_METHOD(7, ClearBuffer, 21, Void, none,
        "Clears the card data or command response from the buffer"),
    VELORIN_PROPERTY(8, DeviceSerialNum, 17, String,
        "Returns/sets a value that indicates the serial number of the reader"),
    VELORIN_PROPERTY(10, DUKPTKSN, 16, String,
        "Returns/sets a value that is the serail number of the DUKPT Key"),
    VELORIN_METHOD(12, FindElement, 22, String, findElementParams,
        "Returns a value from the card data specified by the parameters"),
    VELORIN_METHOD(13, FindElementMasked, 23, String, findElementParams,
        "Returns a value from the masked card data specified by the parameters"),
    VELORIN_METHOD(14, GetFName, 24, String, none, "Returns the first name from the card data"),
    VELORIN_METHOD(15, GetFNameMasked, 25, String, none,
        "Returns the first name from the masked card data"),
    VELORIN_METHOD(16, GetLName, 26, String, none, "Returns the last name from the card data"),
    VELORIN_METHOD(17, GetLNameMasked, 27, String, none,
        "Returns the last name from the masked card data"),
    VELORIN_METHOD(18, GetTrack, 28, String, trackNumParams,
        "Returns the data from the specified track"),
    VELORIN_METHOD(19, GetTrackMasked, 29, String, trackNumParams,
        "Returns the masked data from the specified track"),
    VELORIN_PROPERTY(20, FSignData, 15, Variant, "Returns the Fluxsign Data"),
    VELORIN_PROPERTY(22, FSignLen, 14, Long, "Returns the length of the Fluxsign data"),
    VELORIN_PROPERTY(24, FSignStatus, 13, Long, "Returns the status of the Fluxsign data"),
    VELORIN_PROPERTY(26, DeviceOpen, 12, Boolean,
        "Returns/sets a value that indicates the status of the communications port"),
    VELORIN_METHOD(28, SaveDefSetting, 30, Boolean, saveDefSettingParams, "Saves a setting"),
    VELORIN_METHOD(29, GetDefSetting, 31, String, getDefSettingParams, "Return a saved setting"),
    VELORIN_PROPERTY(30, SessionID, 11, Variant,
        "Returns a value indicating the session id from the reader"),
    VELORIN_METHOD(32, SessionIDHexString, 32, String, none,
        "Returns the session identification as a hex string"),
    VELORIN_PROPERTY(33, CommandOutput, 10, String,
        "Returns/sets a value that has the command response from the last commad sent to the reader"),
    VELORIN_PROPERTY(35, Track1Length, 9, Long, "Sets or returns the length of track 1 data"),
    VELORIN_PROPERTY(37, Track1LengthMasked, 8, Long,
        "Sets or returns the length of track 1 masked data"),
    VELORIN_PROPERTY(39, Track2Length, 7, Long, "Sets or returns the length of track 2 data"),
    VELORIN_PROPERTY(41, Track2LengthMasked, 6, Long,
        "Sets or returns the length of track 2 masked data "),
    VELORIN_PROPERTY(43, Track3Length, 5, Long, "Sets or returns the length of track 3 data"),
    VELORIN_PROPERTY(45, Track3LengthMasked, 4, Long,
        "Sets or returns the length of track 3 masked data"),
    VELORIN_METHOD(47, SendDataSync, 33, Boolean, sendSyncParams,
        "Sends a command without the length to the reader along with a variable to hold the response"),
    VELORIN_METHOD(48, SendDataSyncWlen, 34, Boolean, sendSyncParams,
        "Sends a command with the length to the reader along with a variable to hold the response"),
    VELORIN_METHOD(49, SendData, 35, Boolean, sendParams,
        "Sends a command without the length to the reader"),
    VELORIN_METHOD(50, SendDataWlen, 36, Boolean, sendParams,
        "Sends a command with the length to the reader"),
    VELORIN_PROPERTY(51, DeviceSettings, 3, String,
        "Returns/sets a value that indicates the settings for the communications port"),
    VELORIN_PROPERTY(53, DevicePort, 2, Integer,
        "Returns/sets a value that indicate which communications port is being used"),
    VELORIN_PROPERTY(55, RXTimeOut, 1, Long,
        "Sets or returns a value specifying the number of milliseconds the software waits for a "
        "response from the reader before timing out."),
    VELORIN_PROPERTY(57, TermChar, 0, String,
        "Sets or returns the character that indicates the end of a message to the reader"),
    VELORIN_METHOD(59, FSignDataHexString, 37, String, none, nullptr),
    VELORIN_METHOD(60, Wait, 39, Boolean, waitParams, nullptr),
    VELORIN_METHOD(61, ScanPorts, 41, Integer, scanPortsParams, nullptr),
};

#undef VELORIN_PROPERTY
#undef VELORIN_METHOD

// Slots follow one another, a property taking two; the table above is checked here, not at run time.
constexpr bool slotsFollowOneAnother()
{
    // next holds the slot the coming entry must have. Enabled at 1 is a property, so CardData must
    // be at 3; ClearBuffer at 7 is a method, so DeviceSerialNum must follow at 8.
    qint32 next = 1;
    for (const MemberInfo &m : kMembers) {
        if (m.slot != next)
            return false;
        next += m.isProperty() ? 2 : 1;
    }
    return true;
}
// The table holds 21 properties and 19 methods, which fill slots 1 to 61 (21 * 2 + 19). A member
// that is added or dropped stops the build until this count is changed on purpose.
static_assert(kMembers.size() == 40);
// Only slots are checked. The N numbers run in another order and skip 38 and 40, so a new member
// needs a number that no other entry uses; with a duplicate, memberFor would return whichever
// entry stands first.
static_assert(slotsFollowOneAnother());

// Event arguments go from the control to the host, so they are passed by value. The error code is
// an Integer, the same 16-bit width to which eventErrorFor reduces error numbers.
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

// The class is the only type marked as creatable; both interfaces and the alias are hidden.
// _ctlVelorin is dual, so callers may go through its slots or through dispatch, and that is why
// its slot order matters. The event interface lacks that flag and is reached by dispatch id alone.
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
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The values are matched by position, and the six identifiers in a row share one
    // type: two of them exchanged would compile and misdirect hosts.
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

// These three return views of constant tables with static storage: nothing is copied, and the
// spans and the entries behind them stay valid for the whole run.
std::span<const TypeInfo> typeInfos() { return kTypes; }
std::span<const MemberInfo> interfaceMembers() { return kMembers; }
// Events are listed apart from the members. The lookups below search kMembers only, so
// dispIdOfName gives -1 for "OnError", and event ids 1 and 2 are unknown to memberFor.
std::span<const MemberInfo> eventMembers() { return kEvents; }

// Searches the table in order and ignores the case of ASCII letters, as automation clients expect
// of member names: "carddata" finds CardData, number 19, and returns 0x68030013. An unknown name
// gives -1, the value dispatch uses for an unknown id.
qint32 dispIdOfName(const QString &name)
{
    for (const MemberInfo &m : kMembers)
        if (equalIgnoringAsciiCase(name, QString::fromLatin1(m.name)))
            return m.dispId;
    return -1;
}

// Returns a pointer into the constant table, which the caller must not free, or null for an
// unknown id. Reading and writing a property share one id, so this overload cannot tell them
// apart.
const MemberInfo *memberFor(qint32 dispId)
{
    for (const MemberInfo &m : kMembers)
        if (m.dispId == dispId)
            return &m;
    return nullptr;
}

// Narrows the lookup to the way a member is being used, so that a property cannot be called as a
// method or a method read as a property.
const MemberInfo *memberFor(qint32 dispId, MemberKind kind)
{
    const MemberInfo *m = memberFor(dispId);
    // Only "method or not" is compared. Properties are stored as PropertyGet, so a test for equal
    // kinds would turn away every request to write one. With the id of CardData, Method gives null
    // and any other kind gives the entry. The null test must come first, since m is read right
    // after it.
    if (!m || m->isProperty() != (kind != MemberKind::Method))
        return nullptr;
    return m;
}

} // namespace velorin
