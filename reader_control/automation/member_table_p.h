#pragma once

// The default interface _ctlVelorin, one row per member in slot order. The type library and
// dispatch both expand this list, so their tables cannot drift apart: a member's row index in
// the one is its binding's index in the other. Adding a member means a row here and the
// member itself on ctlVelorin.
//
//   PROPERTY(slot, Name, n, type, description)  get at slot, put at slot + 1; put New_<Name>
//   METHOD(slot, Name, n, result, params, description)
//
// n gives the dispatch id (0x68030000 + n for a property, 0x60030000 + n for a method). The
// descriptions are the help strings hosts show, kept as written.

#include <velorin/type_library.h>

#include <span>

namespace velorin::members {

// The rows use these short names unqualified, and a macro's text is looked up where it is
// expanded, not where it is written. Code that expands the list therefore needs this namespace in
// scope, as type_library.cpp has through its using directive.
constexpr VarType Boolean = VarType::Boolean;
constexpr VarType Integer = VarType::Integer;
constexpr VarType Long = VarType::Long;
constexpr VarType String = VarType::String;
constexpr VarType Variant = VarType::Variant;
// Serves as a result type only: ClearBuffer and both events use it, and no parameter does.
constexpr VarType Void = VarType::Void;
// ByVal and ByRef fill the third field of a ParamInfo row. Both are plain bool, so the compiler
// does not notice if that field and the optional flag after it are swapped.
constexpr bool ByVal = false;
constexpr bool ByRef = true;
// Fills the fourth field; required parameters write false there. The two optional parameters are
// both Variant and both come last, so leaving one out does not shift the arguments before it.
constexpr bool Optional = true;

constexpr ParamInfo findElementParams[] = {
    {"TrackNum", Integer, ByVal, false},         {"RefChar", String, ByVal, false},
    {"Displacement", Integer, ByVal, false},     {"NumDigits", String, ByVal, false},
    {"DirectionBack", Variant, ByRef, Optional},
};
// Shared by GetTrack and GetTrackMasked. TrackNum goes by reference here but by value in
// findElementParams, so the two declarations are not interchangeable.
constexpr ParamInfo trackNumParams[] = {{"TrackNum", Integer, ByRef, false}};
// Both parameters are required, and both are by reference.
constexpr ParamInfo saveDefSettingParams[] = {
    {"Key", String, ByRef, false},
    {"Setting", String, ByRef, false},
};
// One argument or two are accepted: Key must be given, while strDefault may be left out and,
// unlike Key, goes by value.
constexpr ParamInfo getDefSettingParams[] = {
    {"Key", String, ByRef, false},
    {"strDefault", Variant, ByVal, Optional},
};
// Shared by SendDataSync and SendDataSyncWlen. Their own result is a Boolean, so the response
// travels back through lpstrResult, which is why that one is by reference and required.
constexpr ParamInfo sendSyncParams[] = {
    {"lpstrData", String, ByVal, false},
    {"lpstrResult", Variant, ByRef, false},
};
// Shared by SendData and SendDataWlen. Here lpstrData is by reference, whereas the synchronous
// pair takes it by value.
constexpr ParamInfo sendParams[] = {{"lpstrData", String, ByRef, false}};
constexpr ParamInfo waitParams[] = {{"WaitTime", Integer, ByRef, false}};
constexpr ParamInfo scanPortsParams[] = {
    {"StartPort", Integer, ByRef, false},
    {"TimeOutPort", Integer, ByRef, false},
};
// An empty span for methods without parameters, because C++ has no zero-length arrays. Its size is
// 0, so a loop over the parameters simply does nothing.
constexpr std::span<const ParamInfo> none;

} // namespace velorin::members

// clang-format off
#define VELORIN_INTERFACE_MEMBERS(PROPERTY, METHOD)                                                \
    PROPERTY(1, Enabled, 20, Boolean,                                                              \
        "Returns/sets a value that determines whether an object can respond to user-generated events.") \
    PROPERTY(3, CardData, 19, String,                                                              \
        "Returns/sets a value that is the data read from the card or response from a command")     \
    PROPERTY(5, CardDataMasked, 18, String,                                                        \
        "Returns/sets a value that is the masked data read from the card or response from a command") \
    METHOD(7, ClearBuffer, 21, Void, none,                                                         \
        "Clears the card data or command response from the buffer")                                \
    PROPERTY(8, DeviceSerialNum, 17, String,                                                       \
        "Returns/sets a value that indicates the serial number of the reader")                     \
    PROPERTY(10, DUKPTKSN, 16, String,                                                             \
        "Returns/sets a value that is the serail number of the DUKPT Key")                         \
    METHOD(12, FindElement, 22, String, findElementParams,                                         \
        "Returns a value from the card data specified by the parameters")                          \
    METHOD(13, FindElementMasked, 23, String, findElementParams,                                   \
        "Returns a value from the masked card data specified by the parameters")                   \
    METHOD(14, GetFName, 24, String, none, "Returns the first name from the card data")            \
    METHOD(15, GetFNameMasked, 25, String, none,                                                   \
        "Returns the first name from the masked card data")                                        \
    METHOD(16, GetLName, 26, String, none, "Returns the last name from the card data")             \
    METHOD(17, GetLNameMasked, 27, String, none,                                                   \
        "Returns the last name from the masked card data")                                         \
    METHOD(18, GetTrack, 28, String, trackNumParams,                                               \
        "Returns the data from the specified track")                                               \
    METHOD(19, GetTrackMasked, 29, String, trackNumParams,                                         \
        "Returns the masked data from the specified track")                                        \
    PROPERTY(20, FSignData, 15, Variant, "Returns the Fluxsign Data")                              \
    PROPERTY(22, FSignLen, 14, Long, "Returns the length of the Fluxsign data")                    \
    PROPERTY(24, FSignStatus, 13, Long, "Returns the status of the Fluxsign data")                 \
    PROPERTY(26, DeviceOpen, 12, Boolean,                                                          \
        "Returns/sets a value that indicates the status of the communications port")               \
    METHOD(28, SaveDefSetting, 30, Boolean, saveDefSettingParams, "Saves a setting")               \
    METHOD(29, GetDefSetting, 31, String, getDefSettingParams, "Return a saved setting")           \
    PROPERTY(30, SessionID, 11, Variant,                                                           \
        "Returns a value indicating the session id from the reader")                               \
    METHOD(32, SessionIDHexString, 32, String, none,                                               \
        "Returns the session identification as a hex string")                                      \
    PROPERTY(33, CommandOutput, 10, String,                                                        \
        "Returns/sets a value that has the command response from the last commad sent to the reader") \
    PROPERTY(35, Track1Length, 9, Long, "Sets or returns the length of track 1 data")              \
    PROPERTY(37, Track1LengthMasked, 8, Long,                                                      \
        "Sets or returns the length of track 1 masked data")                                       \
    PROPERTY(39, Track2Length, 7, Long, "Sets or returns the length of track 2 data")              \
    PROPERTY(41, Track2LengthMasked, 6, Long,                                                      \
        "Sets or returns the length of track 2 masked data ")                                      \
    PROPERTY(43, Track3Length, 5, Long, "Sets or returns the length of track 3 data")              \
    PROPERTY(45, Track3LengthMasked, 4, Long,                                                      \
        "Sets or returns the length of track 3 masked data")                                       \
    METHOD(47, SendDataSync, 33, Boolean, sendSyncParams,                                          \
        "Sends a command without the length to the reader along with a variable to hold the response") \
    METHOD(48, SendDataSyncWlen, 34, Boolean, sendSyncParams,                                      \
        "Sends a command with the length to the reader along with a variable to hold the response") \
    METHOD(49, SendData, 35, Boolean, sendParams,                                                  \
        "Sends a command without the length to the reader")                                        \
    METHOD(50, SendDataWlen, 36, Boolean, sendParams,                                              \
        "Sends a command with the length to the reader")                                           \
    PROPERTY(51, DeviceSettings, 3, String,                                                        \
        "Returns/sets a value that indicates the settings for the communications port")            \
    PROPERTY(53, DevicePort, 2, Integer,                                                           \
        "Returns/sets a value that indicate which communications port is being used")              \
    PROPERTY(55, RXTimeOut, 1, Long,                                                               \
        "Sets or returns a value specifying the number of milliseconds the software waits for a "  \
        "response from the reader before timing out.")                                             \
    PROPERTY(57, TermChar, 0, String,                                                              \
        "Sets or returns the character that indicates the end of a message to the reader")         \
    METHOD(59, FSignDataHexString, 37, String, none, nullptr)                                      \
    METHOD(60, Wait, 39, Boolean, waitParams, nullptr)                                             \
    METHOD(61, ScanPorts, 41, Integer, scanPortsParams, nullptr)
// clang-format on

namespace velorin::members {

// A property put's one parameter: New_<Property>, by value, of the property's type.
#define VELORIN_PUT_PARAM(Slot, Name, N, Type, Description)                                        \
    constexpr ParamInfo put_##Name[] = {{"New_" #Name, Type, ByVal, false}};
// Each pass over the list invokes both macros, so this one must exist even though it yields
// nothing: METHOD rows already name their parameters. It takes six arguments where PROPERTY takes
// five.
#define VELORIN_NO_PUT_PARAM(Slot, Name, N, Result, Params, Description)
// Enabled becomes put_Enabled, holding {"New_Enabled", Boolean, ByVal, false}. Rows have no
// separator between them, so the macro passed in supplies its own semicolon or comma. The
// MemberInfo of a property carries this put parameter although its kind is PropertyGet. A new row
// must also raise the count of 40 asserted in type_library.cpp and continue the slots: TermChar
// takes 57 and 58, the last row is 61, so the next is 62. Those asserts do not check n; if two
// rows of one kind shared it, memberFor would return the earlier.
VELORIN_INTERFACE_MEMBERS(VELORIN_PUT_PARAM, VELORIN_NO_PUT_PARAM)
#undef VELORIN_PUT_PARAM
#undef VELORIN_NO_PUT_PARAM

} // namespace velorin::members
