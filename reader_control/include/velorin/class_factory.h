#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

extern "C" {

// A 128-bit identifier as the C entry points pass it.
typedef struct VelorinGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} VelorinGuid;

// The four entry points of the control library. They return 0 on success (DllCanUnloadNow: 0
// when the library may be unloaded, 1 while an object lives) and a negative status otherwise.
VELORIN_EXPORT int32_t DllCanUnloadNow(void);
// Gives the class object for the control's class identifier: *object receives a
// velorin::ClassFactory *, which the caller owns and deletes when done. interfaceId may be
// null, IUnknown or IClassFactory. Fails with StatusClassNotAvailable for another class,
// StatusNoInterface for another interface, StatusPointer when object is null.
VELORIN_EXPORT int32_t DllGetClassObject(const VelorinGuid *classId, const VelorinGuid *interfaceId,
                                         void **object);
// Enter / remove this library's class in the per-user class registry (classRegistryFile()), for
// containers that load the library by its class. Fail with StatusRegistrationFailed, and a
// warning naming the cause, when the file cannot be written or cannot be trusted (it or its
// folder belongs to another user or is writable by others), or when this code is linked into a
// program rather than loaded as the library.
VELORIN_EXPORT int32_t DllRegisterServer(void);
VELORIN_EXPORT int32_t DllUnregisterServer(void);
}

namespace velorin {

class ControlSite;
class ctlVelorin;

// Statuses of the entry points besides 0.
enum ServerStatus : int32_t {
    StatusCannotUnload = 1,
    StatusNoInterface = int32_t(0x80004002),
    StatusPointer = int32_t(0x80004003),
    StatusInvalidArgument = int32_t(0x80070057),
    StatusClassNotAvailable = int32_t(0x80040111),
    StatusRegistrationFailed = int32_t(0x80040201),
};

inline VelorinGuid toGuid(const QUuid &id)
{
    return VelorinGuid{id.data1,
                       id.data2,
                       id.data3,
                       {id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4],
                        id.data4[5], id.data4[6], id.data4[7]}};
}

inline QUuid fromGuid(const VelorinGuid &g)
{
    return QUuid(g.data1, g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                 g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
}

// The class object DllGetClassObject hands out. While one lives the library stays loaded.
class VELORIN_EXPORT ClassFactory
{
public:
    virtual ~ClassFactory();
    // A new control on the given site; the caller initialises or reads its properties.
    virtual std::unique_ptr<ctlVelorin> createInstance(ControlSite *site) = 0;
};

// The per-user class registry: $VELORIN_CLASS_REGISTRY when set, else
// $XDG_DATA_HOME/velorin/classes.ini (~/.local/share when XDG_DATA_HOME is unset or relative).
VELORIN_EXPORT QString classRegistryFile();

// Creates a control by its class name: "Velorin.ctlVelorin" (in any case), or another name that
// the registry enters as the control's class. The control comes from the code this program
// runs (the libvelorin it loaded, or the copy linked into it); no library is ever loaded for it,
// so a registration of another copy changes nothing here. A new instance takes its defaults
// (InitProperties); pass newInstance false when the host will read saved properties. Raises 429
// with a text naming the class and the cause when another name is not registered as the
// control, or the registry cannot be read or trusted (a registry that belongs to another user,
// or that others may write, is ignored).
VELORIN_EXPORT std::unique_ptr<ctlVelorin> createControl(const QString &progId, ControlSite *site,
                                                         bool newInstance = true);

} // namespace velorin
