// Class creation and registration. (placeholder until registration lands)
#include <velorin/class_factory.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include "object_count_p.h"

namespace velorin {

std::atomic<int> &objectCount()
{
    static std::atomic<int> count{0};
    return count;
}

ClassFactory::~ClassFactory() = default;
QString classRegistryFile() { return QString(); }
std::unique_ptr<ctlVelorin> createControl(const QString &, ControlSite *site, bool newInstance)
{
    auto control = std::make_unique<ctlVelorin>(site);
    if (newInstance)
        control->InitProperties();
    return control;
}

} // namespace velorin

extern "C" {
int32_t DllCanUnloadNow(void) { return velorin::objectCount().load() == 0 ? 0 : 1; }
int32_t DllGetClassObject(const VelorinGuid *, const VelorinGuid *, void **) { return int32_t(0x80040111); }
int32_t DllRegisterServer(void) { return int32_t(0x80004001); }
int32_t DllUnregisterServer(void) { return int32_t(0x80004001); }
}
