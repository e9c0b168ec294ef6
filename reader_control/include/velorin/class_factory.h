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
// Gives the class object (a velorin::ClassFactory) for the control's class identifier.
VELORIN_EXPORT int32_t DllGetClassObject(const VelorinGuid *classId, const VelorinGuid *interfaceId,
                                         void **object);
VELORIN_EXPORT int32_t DllRegisterServer(void);
VELORIN_EXPORT int32_t DllUnregisterServer(void);
}

namespace velorin {

class ControlSite;
class ctlVelorin;

// The class object DllGetClassObject hands out.
class VELORIN_EXPORT ClassFactory
{
public:
    virtual ~ClassFactory();
    virtual std::unique_ptr<ctlVelorin> createInstance(ControlSite *site) = 0;
};

// The per-user class registry: $VELORIN_CLASS_REGISTRY when set, else
// $XDG_DATA_HOME/velorin/classes.ini.
VELORIN_EXPORT QString classRegistryFile();

// Creates a control by its class name ("Velorin.ctlVelorin"): from the library the registry
// names, else from the library installed with or beside the program. A new instance takes its
// defaults (InitProperties); pass newInstance false when the host will read saved properties.
// Raises with a clear text when the class cannot be found or created.
VELORIN_EXPORT std::unique_ptr<ctlVelorin> createControl(const QString &progId, ControlSite *site,
                                                         bool newInstance = true);

} // namespace velorin
