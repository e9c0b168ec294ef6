#pragma once

#include <velorin/automation.h>
#include <velorin/velorin_global.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <span>

namespace velorin {

enum class MemberKind { PropertyGet, PropertyPut, Method };

struct ParamInfo
{
    const char *name;
    VarType type;
    bool byRef;
    bool optional;
};

// One slot of the default interface, or one event.
struct MemberInfo
{
    qint32 slot;         // 1-based slot in the interface (a property takes two)
    const char *name;
    MemberKind kind;
    qint32 number;       // n: the dispatch id is 0x68030000 + n (property) or 0x60030000 + n
    qint32 dispId;
    VarType result;      // Void for puts and for methods without a result
    std::span<const ParamInfo> params;
    const char *description; // nullptr where the member has none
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
    const char *className;          // "ctlVelorin"
    const char *progId;             // "Velorin.ctlVelorin"
    quint32 miscStatus;             // 0x20591
};

VELORIN_EXPORT const TypeLibraryInfo &typeLibrary();

// The default interface's members in slot order (40 entries: 21 properties get+put, 19 methods).
VELORIN_EXPORT std::span<const MemberInfo> interfaceMembers();
// The two events of the event interface.
VELORIN_EXPORT std::span<const MemberInfo> eventMembers();

// The dispatch id of a member name, ignoring case as automation does; -1 when unknown.
VELORIN_EXPORT qint32 dispIdOfName(const QString &name);
// The member for a dispatch id and kind; nullptr when there is none.
VELORIN_EXPORT const MemberInfo *memberFor(qint32 dispId, MemberKind kind);

} // namespace velorin
