#pragma once

#include <velorin/automation.h>
#include <velorin/velorin_global.h>

#include <QList>
#include <QString>
#include <QUuid>

// The member tables are spans, which C++17 lacks: a C++17 host sees the rest of the library's
// description (ids by name, the types, the library itself) and MemberInfo as a declared type.
#if __cplusplus >= 202002L
#include <span>
#define VELORIN_HAS_MEMBER_TABLES 1
#endif

namespace velorin {

// What a dispatch call asks of a member.
enum class MemberKind { PropertyGet, PropertyPut, Method };

struct ParamInfo
{
    const char *name;
    VarType type;
    bool byRef;
    bool optional;
};

// One member of the default interface (a property with its get and put, or a method), or one
// event of the event interface.
struct MemberInfo;
#ifdef VELORIN_HAS_MEMBER_TABLES
struct MemberInfo
{
    qint32 slot; // 1-based slot in the interface; a property's get is here, its put at slot + 1
    const char *name;
    MemberKind kind; // PropertyGet marks a property (it has a get and a put); else Method
    qint32 number;   // n: the dispatch id is 0x68030000 + n (property) or 0x60030000 + n
    qint32 dispId;
    VarType result;                    // a property's type, a method's result; Void for none
    std::span<const ParamInfo> params; // a method's parameters; a property's put parameter
    const char *description;           // nullptr where the member has none

    constexpr bool isProperty() const { return kind != MemberKind::Method; }
    // The parameters a call of the given kind takes: none for a property get.
    constexpr std::span<const ParamInfo> paramsFor(MemberKind call) const
    {
        return call == MemberKind::PropertyGet ? std::span<const ParamInfo>() : params;
    }
    // The result a call of the given kind returns: Void for a property put.
    constexpr VarType resultFor(MemberKind call) const
    {
        return call == MemberKind::PropertyPut ? VarType::Void : result;
    }
};
#endif

// Flags as the type library records them.
enum LibraryFlag : quint32 { LibraryHasControls = 0x2 };
enum TypeFlag : quint32 {
    TypeCanCreate = 0x2,
    TypeHidden = 0x10,
    TypeControl = 0x20,
    TypeDual = 0x40,
    TypeNonExtensible = 0x80,
    TypeOleAutomation = 0x100,
    TypeDispatchable = 0x1000,
};

enum class TypeKind { CoClass, Interface, DispInterface, Alias };

// One type the library describes.
struct TypeInfo
{
    const char *name;
    TypeKind kind;
    QUuid id;
    quint32 flags; // TypeFlag bits
    quint16 majorVersion;
    quint16 minorVersion;
    const char *aliasOf; // the aliased type's name; nullptr unless kind is Alias
};

struct TypeLibraryInfo
{
    const char *name;        // "Velorin"
    const char *description; // "Velorin"
    quint16 majorVersion;    // 50
    quint16 minorVersion;    // 1
    quint32 lcid;            // 0x0409
    quint32 flags;           // library contains controls
    QUuid libraryId;
    QUuid classId;
    QUuid defaultInterfaceId;
    QUuid earlierDefaultInterfaceId; // ctlVelorin___v0
    QUuid eventInterfaceId;
    QUuid earlierEventInterfaceId;
    const char *className; // "ctlVelorin"
    const char *progId;    // "Velorin.ctlVelorin"
    quint32 miscStatus;    // 0x20591
};

VELORIN_EXPORT const TypeLibraryInfo &typeLibrary();

#ifdef VELORIN_HAS_MEMBER_TABLES
// The types of the library: the class, the default interface, the event interface and the alias.
VELORIN_EXPORT std::span<const TypeInfo> typeInfos();

// The default interface's members in slot order (40 entries: 21 properties, 19 methods).
VELORIN_EXPORT std::span<const MemberInfo> interfaceMembers();
// The two events of the event interface.
VELORIN_EXPORT std::span<const MemberInfo> eventMembers();
#endif

// The dispatch id of a member name, ignoring ASCII case as automation does; -1 when unknown.
VELORIN_EXPORT qint32 dispIdOfName(const QString &name);
// The member for a dispatch id, called as kind; nullptr when there is none (also when a
// property is called as a method or the other way round).
VELORIN_EXPORT const MemberInfo *memberFor(qint32 dispId, MemberKind kind);
// The member for a dispatch id, whatever its kind; nullptr when there is none.
VELORIN_EXPORT const MemberInfo *memberFor(qint32 dispId);

} // namespace velorin
