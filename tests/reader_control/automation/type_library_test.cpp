#include <velorin/type_library.h>

#include <gtest/gtest.h>

#include <QSet>

using namespace velorin;

namespace {

// Takes the same two steps as a late-bound call, from name to dispatch id to entry, so a break in
// either lookup shows up here. An unknown name throws, which fails the calling test with that name
// in the message instead of dereferencing null.
const MemberInfo &member(const char *name)
{
    const MemberInfo *m = memberFor(dispIdOfName(QString::fromLatin1(name)));
    if (!m)
        throw std::runtime_error(std::string("no member ") + name);
    return *m;
}

QString describe(std::span<const ParamInfo> params)
{
    QStringList parts;
    for (const ParamInfo &p : params)
        parts << QStringLiteral("%1:%2:%3%4")
                     .arg(p.name, varTypeName(p.type), p.byRef ? "ref" : "val",
                          p.optional ? ":opt" : "");
    return parts.join(u' ');
}

} // namespace

TEST(TypeLibrary, LibraryAndClassHeaders)
{
    const TypeLibraryInfo &lib = typeLibrary();
    EXPECT_STREQ(lib.name, "Velorin");
    EXPECT_STREQ(lib.description, "Velorin");
    EXPECT_EQ(lib.majorVersion, 50);
    EXPECT_EQ(lib.minorVersion, 1);
    EXPECT_EQ(lib.lcid, 0x0409u);
    EXPECT_EQ(lib.flags, quint32(LibraryHasControls));
    EXPECT_STREQ(lib.className, "ctlVelorin");
    EXPECT_STREQ(lib.progId, "Velorin.ctlVelorin");
    EXPECT_EQ(lib.miscStatus, 0x20591u);
}

// Saved documents and registries refer to these; a change would orphan every one of them.
TEST(TypeLibrary, FixedIdentifiersNeverChange)
{
    const TypeLibraryInfo &lib = typeLibrary();
    EXPECT_EQ(lib.libraryId, QUuid("{7955A4CE-9BF3-4DCC-B6B2-4614F0055D6A}"));
    EXPECT_EQ(lib.classId, QUuid("{B5B3B02D-BE03-4402-9471-A78083E53B80}"));
    EXPECT_EQ(lib.defaultInterfaceId, QUuid("{3D929C89-41A3-4CA1-9F1C-1F1FE0C8F33B}"));
    EXPECT_EQ(lib.eventInterfaceId, QUuid("{9AF11E10-16CD-412E-A03D-B0781782FE0E}"));
    EXPECT_EQ(lib.earlierDefaultInterfaceId, QUuid("{07F71ACC-4FB2-4093-B973-7C8697BD8568}"));
    EXPECT_EQ(lib.earlierEventInterfaceId, QUuid("{17687333-343A-44C8-B18B-7F7D0D8B5A03}"));
    const QSet<QUuid> distinct{lib.libraryId,
                               lib.classId,
                               lib.defaultInterfaceId,
                               lib.eventInterfaceId,
                               lib.earlierDefaultInterfaceId,
                               lib.earlierEventInterfaceId};
    EXPECT_EQ(distinct.size(), 6);
}

TEST(TypeLibrary, TypesWithTheirFlagsAndIdentifiers)
{
    const TypeLibraryInfo &lib = typeLibrary();
    struct Expected
    {
        const char *name;
        TypeKind kind;
        QUuid id;
        quint32 flags;
        quint16 major, minor;
        const char *aliasOf;
    };
    const Expected rows[] = {
        {"ctlVelorin", TypeKind::CoClass, lib.classId, TypeCanCreate | TypeControl, 0, 0, nullptr},
        {"_ctlVelorin", TypeKind::Interface, lib.defaultInterfaceId,
         TypeHidden | TypeDual | TypeNonExtensible | TypeOleAutomation | TypeDispatchable, 1, 1,
         nullptr},
        {"__ctlVelorin", TypeKind::DispInterface, lib.eventInterfaceId,
         TypeHidden | TypeNonExtensible | TypeDispatchable, 1, 1, nullptr},
        {"ctlVelorin___v0", TypeKind::Alias, lib.earlierDefaultInterfaceId, TypeHidden, 0, 0,
         "_ctlVelorin"},
    };
    const auto types = typeInfos();
    ASSERT_EQ(types.size(), std::size(rows));
    for (size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(types[i].name, rows[i].name);
        EXPECT_EQ(types[i].kind, rows[i].kind);
        EXPECT_EQ(types[i].id, rows[i].id);
        EXPECT_EQ(types[i].flags, rows[i].flags);
        EXPECT_EQ(types[i].majorVersion, rows[i].major);
        EXPECT_EQ(types[i].minorVersion, rows[i].minor);
        EXPECT_STREQ(types[i].aliasOf, rows[i].aliasOf);
    }
}

TEST(TypeLibrary, FortyMembersInSlotOrderWithTheirDispatchIds)
{
    // The interface's order: P for a property (two slots), M for a method, with its number n.
    const std::pair<const char *, int> order[] = {
        {"Enabled", 20},
        {"CardData", 19},
        {"CardDataMasked", 18},
        {"ClearBuffer", 21},
        {"DeviceSerialNum", 17},
        {"DUKPTKSN", 16},
        {"FindElement", 22},
        {"FindElementMasked", 23},
        {"GetFName", 24},
        {"GetFNameMasked", 25},
        {"GetLName", 26},
        {"GetLNameMasked", 27},
        {"GetTrack", 28},
        {"GetTrackMasked", 29},
        {"FSignData", 15},
        {"FSignLen", 14},
        {"FSignStatus", 13},
        {"DeviceOpen", 12},
        {"SaveDefSetting", 30},
        {"GetDefSetting", 31},
        {"SessionID", 11},
        {"SessionIDHexString", 32},
        {"CommandOutput", 10},
        {"Track1Length", 9},
        {"Track1LengthMasked", 8},
        {"Track2Length", 7},
        {"Track2LengthMasked", 6},
        {"Track3Length", 5},
        {"Track3LengthMasked", 4},
        {"SendDataSync", 33},
        {"SendDataSyncWlen", 34},
        {"SendData", 35},
        {"SendDataWlen", 36},
        {"DeviceSettings", 3},
        {"DevicePort", 2},
        {"RXTimeOut", 1},
        {"TermChar", 0},
        {"FSignDataHexString", 37},
        {"Wait", 39},
        {"ScanPorts", 41},
    };
    const auto members = interfaceMembers();
    ASSERT_EQ(members.size(), 40u);

    qint32 slot = 1;
    int properties = 0;
    QSet<qint32> methodNumbers;
    for (size_t i = 0; i < members.size(); ++i) {
        const MemberInfo &m = members[i];
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(m.name, order[i].first);
        EXPECT_EQ(m.number, order[i].second);
        EXPECT_EQ(m.slot, slot);
        // Properties are numbered 20 down to 0 in interface order.
        if (m.isProperty())
            EXPECT_EQ(m.number, 20 - properties++);
        else
            methodNumbers.insert(m.number);
        EXPECT_EQ(m.dispId, (m.isProperty() ? 0x68030000 : 0x60030000) + m.number);
        EXPECT_NE(m.dispId, 0);
        slot += m.isProperty() ? 2 : 1;

        EXPECT_EQ(dispIdOfName(QString::fromLatin1(m.name)), m.dispId);
        EXPECT_EQ(
            memberFor(m.dispId, m.isProperty() ? MemberKind::PropertyPut : MemberKind::Method), &m);
        EXPECT_EQ(
            memberFor(m.dispId, m.isProperty() ? MemberKind::Method : MemberKind::PropertyGet),
            nullptr);
    }
    EXPECT_EQ(slot, 62); // 21 properties of two slots and 19 methods
    EXPECT_EQ(properties, 21);
    EXPECT_FALSE(methodNumbers.contains(38));
    EXPECT_FALSE(methodNumbers.contains(40));
}

// Covers the signatures that differ in a way a caller would notice, such as GetTrack taking its
// track number by reference while FindElementMasked takes it by value.
TEST(TypeLibrary, DecisiveSignatures)
{
    struct Row
    {
        const char *name;
        VarType result;
        const char *params; // the method's parameters, or a property's put parameter
    };
    const Row rows[] = {
        {"Enabled", VarType::Boolean, "New_Enabled:Boolean:val"},
        {"DevicePort", VarType::Integer, "New_DevicePort:Integer:val"},
        {"FSignData", VarType::Variant, "New_FSignData:Variant:val"},
        {"RXTimeOut", VarType::Long, "New_RXTimeOut:Long:val"},
        {"ClearBuffer", VarType::Void, ""},
        {"FindElementMasked", VarType::String,
         "TrackNum:Integer:val RefChar:String:val Displacement:Integer:val NumDigits:String:val "
         "DirectionBack:Variant:ref:opt"},
        {"GetTrack", VarType::String, "TrackNum:Integer:ref"},
        {"SaveDefSetting", VarType::Boolean, "Key:String:ref Setting:String:ref"},
        {"GetDefSetting", VarType::String, "Key:String:ref strDefault:Variant:val:opt"},
        {"SendDataSyncWlen", VarType::Boolean, "lpstrData:String:val lpstrResult:Variant:ref"},
        {"SendData", VarType::Boolean, "lpstrData:String:ref"},
        {"Wait", VarType::Boolean, "WaitTime:Integer:ref"},
        {"ScanPorts", VarType::Integer, "StartPort:Integer:ref TimeOutPort:Integer:ref"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const MemberInfo &m = member(row.name);
        EXPECT_EQ(m.result, row.result);
        EXPECT_EQ(describe(m.params), QString::fromLatin1(row.params));
        // One entry serves both directions of a property. Its stored result belongs to the get and
        // its stored parameter to the put, so paramsFor and resultFor must blank out the half that
        // doesn't apply.
        if (m.isProperty()) {
            EXPECT_TRUE(m.paramsFor(MemberKind::PropertyGet).empty());
            EXPECT_EQ(m.resultFor(MemberKind::PropertyPut), VarType::Void);
        }
    }
}

TEST(TypeLibrary, DescriptionsAsWritten)
{
    const std::pair<const char *, const char *> rows[] = {
        {"Enabled",
         "Returns/sets a value that determines whether an object can respond to user-generated "
         "events."},
        {"DUKPTKSN", "Returns/sets a value that is the serail number of the DUKPT Key"},
        {"CommandOutput",
         "Returns/sets a value that has the command response from the last commad sent to the "
         "reader"},
        {"Track2LengthMasked", "Sets or returns the length of track 2 masked data "},
        {"DevicePort",
         "Returns/sets a value that indicate which communications port is being used"},
        {"GetDefSetting", "Return a saved setting"},
        {"RXTimeOut",
         "Sets or returns a value specifying the number of milliseconds the software waits for a "
         "response from the reader before timing out."},
        {"FSignDataHexString", nullptr},
        {"Wait", nullptr},
        {"ScanPorts", nullptr},
    };
    for (const auto &[name, description] : rows) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(member(name).description, description);
    }
}

TEST(TypeLibrary, NamesMatchIgnoringAsciiCaseOnly)
{
    const qint32 settings = member("DeviceSettings").dispId;
    EXPECT_EQ(dispIdOfName("devicesettings"), settings);
    EXPECT_EQ(dispIdOfName("DEVICESETTINGS"), settings);
    // Names are not trimmed, so one trailing space is enough to miss. A miss is reported as -1.
    EXPECT_EQ(dispIdOfName("DeviceSettings "), -1);
    EXPECT_EQ(dispIdOfName(""), -1);
    EXPECT_EQ(dispIdOfName("OnError"), -1); // events are not members of the default interface
    // The Kelvin sign folds to k in Unicode, but automation compares ASCII letters only.
    EXPECT_EQ(dispIdOfName(QStringLiteral("DU\u212APTKSN")), -1);
    EXPECT_EQ(memberFor(0), nullptr);
    // Number 38 is one of the gaps in the method numbering, so an id that looks well formed still
    // finds no entry.
    EXPECT_EQ(memberFor(0x60030000 + 38), nullptr);
}

TEST(TypeLibrary, Events)
{
    const auto events = eventMembers();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_STREQ(events[0].name, "OnDataReceived");
    EXPECT_EQ(events[0].dispId, 1);
    EXPECT_EQ(describe(events[0].params), "lpstrData:String:val");
    EXPECT_STREQ(events[0].description,
                 "This event fires when card data or a command response is recieved");
    EXPECT_STREQ(events[1].name, "OnError");
    EXPECT_EQ(events[1].dispId, 2);
    EXPECT_EQ(describe(events[1].params), "lpdwErrorCode:Integer:val lpstrError:String:val");
    EXPECT_STREQ(events[1].description, "This event fires on certain errors");
    for (const MemberInfo &e : events)
        EXPECT_EQ(e.result, VarType::Void);
}
