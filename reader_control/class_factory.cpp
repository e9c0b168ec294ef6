// Class creation and self-registration: the four C entry points, the class object, the
// per-user class registry's location, and creation of a control by its class name.
#include <velorin/class_factory.h>

#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include "ascii_case_p.h"
#include "class_registry_p.h"
#include "object_count_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <dlfcn.h>
#include <sys/stat.h>

namespace velorin {

std::atomic<int> &objectCount()
{
    static std::atomic<int> count{0};
    return count;
}

ClassFactory::~ClassFactory() = default;

namespace {

// IUnknown and IClassFactory: the interfaces a class object is asked for.
constexpr QUuid kIUnknown{0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr QUuid kIClassFactory{0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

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

// The absolute path of the loaded library that holds this code. Empty, with the reason in
// problem, when this code is linked into a program: such a copy has no library to register.
QString ownLibraryPath(QString &problem)
{
    Dl_info info{};
    void *entry = reinterpret_cast<void *>(&DllGetClassObject);
    if (dladdr(entry, &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        problem = QStringLiteral("the file holding the control's code cannot be determined");
        return QString();
    }
    // The file must be a loaded library whose exported entry point is this very code.
    void *handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    const bool isThisLibrary = handle && dlsym(handle, "DllGetClassObject") == entry;
    if (handle)
        dlclose(handle);
    const QString path = QDir::cleanPath(QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath());
    if (!isThisLibrary) {
        problem = QStringLiteral("the control is linked into %1, which is not its library").arg(path);
        return QString();
    }
    return path;
}

int32_t registrationFailed(const char *what, const QString &problem)
{
    qWarning("velorin: %s failed: %s", what, qUtf8Printable(problem));
    return StatusRegistrationFailed;
}

[[noreturn]] void cannotCreate(const QString &name, const QString &reason)
{
    raiseError(CannotCreateObject, QStringLiteral("Cannot create %1: %2").arg(name, reason));
}

// Only a library named by an absolute path that exists as a regular file is ever loaded, so a
// registry entry or a working folder cannot make the host load something from a relative path.
QString libraryFileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("its library path %1 is not absolute").arg(path);
    if (!info.exists())
        return QStringLiteral("its library %1 does not exist").arg(path);
    if (!info.isFile())
        return QStringLiteral("its library %1 is not a regular file").arg(path);
    return QString();
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa{}, sb{};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0
        && ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

QString programFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// Where the library sits when it was installed with or built beside the program.
QStringList besideProgram()
{
    const QString bin = programFolder();
    const QString file = QStringLiteral(VELORIN_LIBRARY_FILE);
    QStringList candidates{QDir::cleanPath(bin + u'/' + file),
                           QDir::cleanPath(bin + QStringLiteral("/../" VELORIN_INSTALL_LIBDIR "/") + file),
                           QDir::cleanPath(bin + QStringLiteral("/../lib/") + file)};
    candidates.removeDuplicates();
    return candidates;
}

} // namespace

QString classRegistryFile()
{
    const QString explicitFile = qEnvironmentVariable("VELORIN_CLASS_REGISTRY");
    if (!explicitFile.isEmpty())
        return QFileInfo(explicitFile).absoluteFilePath();
    // A relative XDG_DATA_HOME is invalid and must be ignored.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QStringLiteral("/velorin/classes.ini"));
}

namespace {

struct ClassSource
{
    QString library;
    QUuid classId;
};

// Where a class name is created from. running is the loaded library that holds this code, empty
// when the code is linked into the program.
ClassSource locate(const QString &name, const QString &running)
{
    const ClassRegistry registry(classRegistryFile());
    const ClassRegistry::Lookup entry = registry.find(name);
    switch (entry.outcome) {
    case ClassRegistry::Lookup::Found:
        if (const QString problem = libraryFileProblem(entry.library); !problem.isEmpty())
            cannotCreate(name, problem);
        // A program that runs this code from a library gets its controls from that same file:
        // a second copy of the classes in one process, perhaps of another build, would disagree
        // with the first about their layout.
        if (!running.isEmpty() && !sameFile(running, entry.library))
            cannotCreate(name, QStringLiteral("its library %1 is another copy than the %2 this program "
                                              "runs; register that one or remove the entry")
                                   .arg(entry.library, running));
        return {entry.library, entry.classId};
    case ClassRegistry::Lookup::Broken:
        cannotCreate(name, entry.problem);
    case ClassRegistry::Lookup::NotRegistered:
        break;
    }

    if (!equalIgnoringAsciiCase(name, progId()))
        cannotCreate(name, QStringLiteral("the class is not registered in %1").arg(registry.fileName()));
    // The library the program already runs is the one installed with it.
    if (!running.isEmpty())
        return {running, typeLibrary().classId};
    const QStringList candidates = besideProgram();
    for (const QString &candidate : candidates)
        if (libraryFileProblem(candidate).isEmpty())
            return {candidate, typeLibrary().classId};
    cannotCreate(name, QStringLiteral("the class is not registered in %1 and its library was not found "
                                      "(looked for %2)")
                           .arg(registry.fileName(), candidates.join(QStringLiteral(", "))));
}

} // namespace

std::unique_ptr<ctlVelorin> createControl(const QString &name, ControlSite *site, bool newInstance)
{
    QString notALibrary;
    const auto [library, classId] = locate(name, ownLibraryPath(notALibrary));

    // The library stays loaded for the life of the process: controls and their code live in it.
    QLibrary loader(library);
    if (!loader.load())
        cannotCreate(name, QStringLiteral("the library %1 failed to load: %2").arg(library, loader.errorString()));
    using GetClassObject = int32_t (*)(const VelorinGuid *, const VelorinGuid *, void **);
    const auto getClassObject = reinterpret_cast<GetClassObject>(loader.resolve("DllGetClassObject"));
    if (!getClassObject)
        cannotCreate(name, QStringLiteral("the library %1 has no entry point DllGetClassObject").arg(library));

    const VelorinGuid clsid = toGuid(classId);
    const VelorinGuid iid = toGuid(kIClassFactory);
    void *object = nullptr;
    const int32_t status = getClassObject(&clsid, &iid, &object);
    if (status != 0 || !object)
        cannotCreate(name, QStringLiteral("DllGetClassObject of %1 refused the class %2 with status 0x%3")
                               .arg(library, classId.toString(QUuid::WithBraces).toUpper())
                               .arg(quint32(status), 8, 16, QLatin1Char('0')));
    const std::unique_ptr<ClassFactory> factory(static_cast<ClassFactory *>(object));
    std::unique_ptr<ctlVelorin> control = factory->createInstance(site);
    if (newInstance)
        control->InitProperties();
    return control;
}

} // namespace velorin

using namespace velorin;

extern "C" {

int32_t DllCanUnloadNow(void)
{
    return objectCount().load() == 0 ? 0 : StatusCannotUnload;
}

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
    const QString problem = ClassRegistry(classRegistryFile()).remove(typeLibrary().classId, progId());
    return problem.isEmpty() ? 0 : registrationFailed("DllUnregisterServer", problem);
}
}
