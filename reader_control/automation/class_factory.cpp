// Class creation and self-registration: the four C entry points, the class object, the
// per-user class registry's location, and creation of a control by its class name.
#include <velorin/class_factory.h>

#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include "automation/ascii_case_p.h"
#include "automation/class_registry_p.h"
#include "control/object_count_p.h"
#include "platform/user_paths_p.h"

namespace velorin {

ClassFactory::~ClassFactory() = default;

namespace {

// IUnknown and IClassFactory: the interfaces a class object is asked for.
constexpr QUuid kIUnknown{0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
                          0x00,       0x00,   0x00,   0x00, 0x46};
constexpr QUuid kIClassFactory{0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00,
                               0x00,       0x00,   0x00,   0x00, 0x46};

class ControlClassFactory final : public ClassFactory
{
public:
    ControlClassFactory() { objectCount().fetch_add(1); }
    ~ControlClassFactory() override { objectCount().fetch_sub(1); }
    std::unique_ptr<ctlVelorin> createInstance(ControlSite *site) override
    {
        return std::make_unique<ctlVelorin>(site);
    }
};

QString progId() { return QString::fromLatin1(typeLibrary().progId); }

int32_t registrationFailed(const char *what, const QString &problem)
{
    qWarning("velorin: %s failed: %s", what, qUtf8Printable(problem));
    return StatusRegistrationFailed;
}

[[noreturn]] void cannotCreate(const QString &name, const QString &reason)
{
    raiseError(CannotCreateObject, QStringLiteral("Cannot create %1: %2").arg(name, reason));
}

} // namespace

QString classRegistryFile() { return userPaths::classRegistryFile(); }

namespace {

// A name other than the control's own is created only when the registry enters it as the
// control's class.
void checkRegisteredAsThisClass(const QString &name)
{
    const ClassRegistry registry(classRegistryFile());
    const ClassRegistry::Lookup entry = registry.find(name);
    switch (entry.outcome) {
    case ClassRegistry::Lookup::Found:
        if (entry.classId == typeLibrary().classId)
            return;
        cannotCreate(name,
                     QStringLiteral("%1 enters it as the class %2, which is not the control of "
                                    "this library (%3)")
                         .arg(registry.fileName(),
                              entry.classId.toString(QUuid::WithBraces).toUpper(),
                              typeLibrary().classId.toString(QUuid::WithBraces).toUpper()));
    case ClassRegistry::Lookup::Broken: cannotCreate(name, entry.problem);
    case ClassRegistry::Lookup::NotRegistered:
        cannotCreate(name,
                     QStringLiteral("the class is not registered in %1").arg(registry.fileName()));
    }
}

} // namespace

std::unique_ptr<ctlVelorin> createControl(const QString &name, ControlSite *site, bool newInstance)
{
    // The control always comes from the code this program runs, whether it loaded libvelorin or
    // links the code in, and never from the file a registry entry names: a second copy of the
    // classes in one process, perhaps of another build, would disagree with the first about
    // their layout, and an entry planted in the registry would get its file's code run.
    if (!equalIgnoringAsciiCase(name, progId()))
        checkRegisteredAsThisClass(name);
    std::unique_ptr<ctlVelorin> control = ControlClassFactory().createInstance(site);
    if (newInstance)
        control->InitProperties();
    return control;
}

} // namespace velorin

using namespace velorin;

extern "C" {

int32_t DllCanUnloadNow(void) { return objectCount().load() == 0 ? 0 : StatusCannotUnload; }

int32_t DllGetClassObject(const VelorinGuid *classId, const VelorinGuid *interfaceId, void **object)
{
    if (!object)
        return StatusPointer;
    *object = nullptr;
    if (!classId)
        return StatusInvalidArgument;
    if (fromGuid(*classId) != typeLibrary().classId)
        return StatusClassNotAvailable;
    if (interfaceId) {
        const QUuid iid = fromGuid(*interfaceId);
        if (iid != kIUnknown && iid != kIClassFactory)
            return StatusNoInterface;
    }
    *object = static_cast<ClassFactory *>(new ControlClassFactory);
    return 0;
}

int32_t DllRegisterServer(void)
{
    QString problem;
    const QString library = ownLibraryPath(problem);
    if (library.isEmpty())
        return registrationFailed("DllRegisterServer", problem);
    problem = ClassRegistry(classRegistryFile()).add(typeLibrary().classId, progId(), library);
    return problem.isEmpty() ? 0 : registrationFailed("DllRegisterServer", problem);
}

int32_t DllUnregisterServer(void)
{
    const QString problem =
        ClassRegistry(classRegistryFile()).remove(typeLibrary().classId, progId());
    return problem.isEmpty() ? 0 : registrationFailed("DllUnregisterServer", problem);
}
}
