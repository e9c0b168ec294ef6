/*
 * Checks how the control's class is registered, found and created, using the real shared library
 * as well as the copy linked into this program. Registration writes a text file with two sections:
 * the class name leads to a class identifier, and the identifier leads to a library path that
 * creation then loads. The tests point the file's location at a temporary folder through an
 * environment variable, then call the library's entry points and compare the file, the created
 * control or the error. The library's count of living objects, seen through canUnloadNow, shows
 * which copy made an object, so each test must release what it creates.
 */
#include <support/recording_site.h>

#include <velorin/class_factory.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

#include <dlfcn.h>

using namespace velorin;
using velorin::testing::RecordingSite;

namespace {

// The entry points of the real shared library, loaded as a host loads it.
struct RealLibrary
{
    // All entry points stay null until resolved, and loaded() relies on that to report a missing
    // one.
    int32_t (*canUnloadNow)() = nullptr;
    int32_t (*getClassObject)(const VelorinGuid *, const VelorinGuid *, void **) = nullptr;
    int32_t (*registerServer)() = nullptr;
    int32_t (*unregisterServer)() = nullptr;
    // The library's own createControl, as a program linked against the library calls it.
    std::unique_ptr<ctlVelorin> (*createControl)(const QString &, ControlSite *, bool) = nullptr;
    QString path;

    static const RealLibrary &get()
    {
        // Loads the library on first use and keeps the result for the whole run. Destroying the
        // local QLibrary doesn't unload the library, so the stored pointers remain valid.
        static const RealLibrary lib = [] {
            RealLibrary r;
            r.path = QStringLiteral(VELORIN_BIN_DIR "/libvelorin.so");
            QLibrary loader(r.path);
            // On failure the path is already set and the pointers are null, so SetUp can name the
            // file it could not load.
            if (!loader.load())
                return r;
            r.canUnloadNow = reinterpret_cast<decltype(r.canUnloadNow)>(loader.resolve("DllCanUnloadNow"));
            r.getClassObject = reinterpret_cast<decltype(r.getClassObject)>(loader.resolve("DllGetClassObject"));
            r.registerServer = reinterpret_cast<decltype(r.registerServer)>(loader.resolve("DllRegisterServer"));
            r.unregisterServer = reinterpret_cast<decltype(r.unregisterServer)>(loader.resolve("DllUnregisterServer"));
            // A C++ function has no plain exported name, so it is looked up by its mangled one,
            // which spells velorin::createControl(const QString &, ControlSite *, bool). A change
            // to the name, namespace or parameters makes this resolve to null, and loaded() then
            // fails.
            r.createControl = reinterpret_cast<decltype(r.createControl)>(
                loader.resolve("_ZN7velorin13createControlERK7QStringPNS_11ControlSiteEb"));
            return r;
        }();
        return lib;
    }
    bool loaded() const
    {
        return canUnloadNow && getClassObject && registerServer && unregisterServer && createControl;
    }
};

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentGuard
{
public:
    ~EnvironmentGuard()
    {
        // An empty optional means the variable did not exist before. It is unset rather than set
        // to an empty string, because code may tell the two apart.
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key(), *it.value());
            else
                qunsetenv(it.key());
        }
    }
    void set(const char *name, const QString &value)
    {
        remember(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    // Keeps only the first value seen for a name. If a test sets a variable twice, the second call
    // would otherwise save the test's own value and restore that.
    void remember(const char *name)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// A file that can't be opened reads as an empty string, so a missing registry and an empty one
// look alike here. Tests that care use QFile::exists.
QString readText(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces the whole file. The ASSERT leaves this helper only, so the calling test continues after
// a failed open, though it is marked as failed.
void writeText(const QString &fileName, const QString &text)
{
    QFile f(fileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

const QString kClassId = QStringLiteral("{B5B3B02D-BE03-4402-9471-A78083E53B80}");

// Every test works on a registry of its own in a temporary folder.
class ClassRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(real().loaded()) << "cannot load " << real().path.toStdString();
        // Only the path is chosen; the file isn't created, so each test starts without a registry.
        // The variable is set before the test body calls into either copy, and both read the
        // environment of this one process.
        registry = dir.filePath("classes.ini");
        env.set("VELORIN_CLASS_REGISTRY", registry);
    }
    static const RealLibrary &real() { return RealLibrary::get(); }

    // The library the registry names for the class, made canonical.
    QString registeredLibrary() const
    {
        // Takes the first Library line and returns what follows its eight-character prefix,
        // unchanged. It is meant for a registry with a single class, as later entries are ignored.
        for (const QString &line : readText(registry).split(u'\n'))
            if (line.startsWith("Library="))
                return line.mid(8);
        return QString();
    }

    // Members are destroyed in reverse order, so the environment is restored before the temporary
    // folder is removed. The site also outlives the controls that a test body holds in local
    // variables.
    QTemporaryDir dir;
    EnvironmentGuard env;
    QString registry;
    RecordingSite site;
};

TEST_F(ClassRegistryTest, RegisteredLibraryCreatesTheControlByClassName)
{
    ASSERT_EQ(real().registerServer(), 0);
    const QString library = registeredLibrary();
    EXPECT_TRUE(QDir::isAbsolutePath(library)) << library.toStdString();
    // The registered path may be another name for the library, such as the target of a link, so
    // both sides are resolved before the comparison.
    EXPECT_EQ(QFileInfo(library).canonicalFilePath(), QFileInfo(real().path).canonicalFilePath());
    const QString text = readText(registry);
    EXPECT_TRUE(text.contains("[Velorin.ctlVelorin]\nCLSID=" + kClassId + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("[" + kClassId + "]\nProgID=Velorin.ctlVelorin\nLibrary=" + library + "\n"));

    // The starting point must be zero living objects; otherwise the 1 expected below would prove
    // nothing about the new control. A result of 0 means the library may be unloaded, 1 that
    // something in it is still alive.
    ASSERT_EQ(real().canUnloadNow(), 0);
    // The second spelling shows that class names are matched without regard to case.
    for (const char *name : {"Velorin.ctlVelorin", "velorin.CTLVELORIN"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<ctlVelorin> control = createControl(name, &site);
        ASSERT_TRUE(control);
        const DispatchResult settings = getProperty(*control, "DeviceSettings");
        EXPECT_TRUE(settings.ok()) << settings.description.toStdString();
        EXPECT_EQ(settings.value, QVariant(QStringLiteral("9600,N,8,1")));
        // The control came from the registered library: it may not be unloaded while it lives.
        EXPECT_EQ(real().canUnloadNow(), 1);
        control.reset();
        EXPECT_EQ(real().canUnloadNow(), 0);
    }
}

// The last argument says whether the control is new. A new one starts with its default port 1,
// while one about to be loaded from a saved document stays at 0 until its properties arrive.
TEST_F(ClassRegistryTest, NewInstanceTakesDefaultsAndASavedOneWaitsForItsProperties)
{
    ASSERT_EQ(real().registerServer(), 0);
    EXPECT_EQ(createControl("Velorin.ctlVelorin", &site, true)->DevicePort(), 1);
    EXPECT_EQ(createControl("Velorin.ctlVelorin", &site, false)->DevicePort(), 0);
}

TEST_F(ClassRegistryTest, RegisterAndUnregisterTouchOnlyTheirOwnEntries)
{
    // The comment line, the blank line and the spaces around the equals sign are deliberate: a
    // registry parsed and written out again would lose them, and the exact comparisons below would
    // fail.
    const QString others = QStringLiteral("; classes of this user\n"
                                          "[Other.Thing]\n"
                                          "CLSID={11111111-2222-3333-4444-555555555555}\n"
                                          "\n"
                                          "[{11111111-2222-3333-4444-555555555555}]\n"
                                          "ProgID=Other.Thing\n"
                                          "Library=/opt/other/libother.so\n"
                                          "Extra = kept as written\n");
    // A stale entry of our own class, from a library that has moved since.
    writeText(registry, others + "\n[" + kClassId + "]\nProgID=Velorin.ctlVelorin\nLibrary=/old/libvelorin.so.50\n");

    ASSERT_EQ(real().registerServer(), 0);
    const QString registered = readText(registry);
    EXPECT_TRUE(registered.startsWith(others)) << registered.toStdString();
    // One occurrence is the CLSID value under the class name and the other is the section header.
    // A stale section left in place would make it three.
    EXPECT_EQ(registered.count(kClassId), 2); // its name entry and its class entry, once each
    EXPECT_FALSE(registered.contains("/old/"));

    ASSERT_EQ(real().unregisterServer(), 0);
    // Equality with the original text means that the blank line separating the entries is removed
    // as well, so repeated registering and unregistering doesn't make the file grow.
    EXPECT_EQ(readText(registry), others);
    // Unregistering again, or with no registry at all, is not an error.
    EXPECT_EQ(real().unregisterServer(), 0);
    QFile::remove(registry);
    EXPECT_EQ(real().unregisterServer(), 0);
    EXPECT_FALSE(QFile::exists(registry));
}

// The name section may be deleted only if its CLSID is this library's own. Here the name leads to
// a different class, so the file must come back unchanged.
TEST_F(ClassRegistryTest, UnregisterLeavesTheClassNameWhenItNamesAnotherClass)
{
    const QString foreign = QStringLiteral("[Velorin.ctlVelorin]\nCLSID={11111111-2222-3333-4444-555555555555}\n");
    writeText(registry, foreign);
    ASSERT_EQ(real().unregisterServer(), 0);
    EXPECT_EQ(readText(registry), foreign);
}

TEST_F(ClassRegistryTest, ACopyLinkedIntoAProgramRefusesToRegister)
{
    // This test program links the control statically: there is no library file to enter.
    EXPECT_EQ(DllRegisterServer(), StatusRegistrationFailed);
    // SetUp doesn't create the file, so its absence shows that the refusal came before anything
    // was written.
    EXPECT_FALSE(QFile::exists(registry));
}

TEST_F(ClassRegistryTest, UnregisteredClassComesFromTheLibraryBesideTheProgram)
{
    // The test programs are built into the folder that holds libvelorin.so.50.
    ASSERT_TRUE(QFile::exists(QStringLiteral(VELORIN_BIN_DIR "/libvelorin.so.50")));
    std::unique_ptr<ctlVelorin> control = createControl("Velorin.ctlVelorin", &site);
    ASSERT_TRUE(control);
    EXPECT_EQ(getProperty(*control, "DeviceSettings").value, QVariant(QStringLiteral("9600,N,8,1")));
    // This count lives in the shared library, so 1 proves that the control came from there and not
    // from the copy linked into this program.
    EXPECT_EQ(real().canUnloadNow(), 1);
    control.reset();
    EXPECT_EQ(real().canUnloadNow(), 0);
}

TEST_F(ClassRegistryTest, CreationFailsNamingTheClassAndTheCause)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    writeText(dir.filePath("garbage.so"), "not a library");
    // Finds the file that contains qVersion, the Qt core library. It serves as a library that
    // loads properly but doesn't export DllGetClassObject.
    Dl_info qtCore{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&qVersion), &qtCore), 0);
    // Builds a complete registration, name section and class section, so that a row differs from a
    // working one only in the identifier or path under test.
    const auto entry = [](const QString &clsid, const QString &library) {
        return "[Velorin.ctlVelorin]\nCLSID=" + clsid + "\n\n[" + clsid + "]\nLibrary=" + library + "\n";
    };
    struct Row
    {
        const char *what;
        QString registryText;
        const char *name;
        QStringList mentions;
    };
    // The rows fail at different steps of creation: finding the name, reading the identifier,
    // finding its section, checking the path, loading the file, finding the entry point and asking
    // it for the class. The first row also shows that the library beside the program is no
    // fallback for an unknown class name. The status 0x80040111 in the refusal is the one
    // DllGetClassObject itself returns in EntryPointStatuses.
    const Row rows[] = {
        {"another class", "", "Velorin.Other", {"Cannot create Velorin.Other", "not registered in " + registry}},
        {"relative path", entry(kClassId, "lib/libvelorin.so.50"), "Velorin.ctlVelorin", {"lib/libvelorin.so.50", "not absolute"}},
        {"missing file", entry(kClassId, dir.filePath("gone.so")), "Velorin.ctlVelorin", {"gone.so", "does not exist"}},
        {"folder", entry(kClassId, dir.filePath("folder")), "Velorin.ctlVelorin", {"not a regular file"}},
        {"not a library", entry(kClassId, dir.filePath("garbage.so")), "Velorin.ctlVelorin", {"garbage.so", "failed to load: "}},
        {"no entry point", entry(kClassId, QFile::decodeName(qtCore.dli_fname)), "Velorin.ctlVelorin",
         {"has no entry point DllGetClassObject"}},
        {"unknown class id", entry("{11111111-2222-3333-4444-555555555555}", real().path), "Velorin.ctlVelorin",
         {"refused the class {11111111-2222-3333-4444-555555555555}", "0x80040111"}},
        {"bad class id", "[Velorin.ctlVelorin]\nCLSID=nonsense\n", "Velorin.ctlVelorin", {"no valid class identifier"}},
        {"no class entry", "[Velorin.ctlVelorin]\nCLSID=" + kClassId + "\n", "Velorin.ctlVelorin", {kClassId + " has no entry"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The file is rewritten for each row within one process, so creation has to read it anew
        // each time.
        writeText(registry, row.registryText);
        try {
            createControl(row.name, &site);
            ADD_FAILURE() << "created";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), CannotCreateObject);
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Cannot create %1: ").arg(row.name)))
                << e.description().toStdString();
            for (const QString &m : row.mentions)
                EXPECT_TRUE(e.description().contains(m)) << e.description().toStdString();
        }
    }
    // None of the failed attempts may leave an object behind, not even the one where the real
    // library was loaded and refused the class.
    EXPECT_EQ(real().canUnloadNow(), 0);
}

TEST_F(ClassRegistryTest, AProgramRunningTheLibraryCreatesOnlyFromThatVeryFile)
{
    const QString copy = dir.filePath("libvelorin-copy.so");
    const QString link = dir.filePath("libvelorin-link.so");
    // The copy has the same bytes but is a separate file, while the link is a second name for the
    // same file. Together they show that identity is decided by file and not by content or path
    // text.
    ASSERT_TRUE(QFile::copy(real().path, copy));
    ASSERT_TRUE(QFile::link(QFileInfo(real().path).canonicalFilePath(), link));
    const auto entry = [](const QString &library) {
        return "[Velorin.ctlVelorin]\nCLSID=" + kClassId + "\n\n[" + kClassId + "]\nLibrary=" + library + "\n";
    };

    // Registered under its own path or another name of the same file, or not registered at all.
    for (const QString &same : {real().path, link, QString()}) {
        SCOPED_TRACE(same.toStdString());
        writeText(registry, same.isEmpty() ? QString() : entry(same));
        // Calls the library's own createControl, so the library is both the running code and the
        // candidate to be loaded. The program's linked copy would not meet this rule.
        const std::unique_ptr<ctlVelorin> control = real().createControl("Velorin.ctlVelorin", &site, true);
        ASSERT_TRUE(control);
        EXPECT_EQ(getProperty(*control, "DeviceSettings").value, QVariant(QStringLiteral("9600,N,8,1")));
    }

    // A second copy of the classes, perhaps of another build, is never loaded beside the first.
    writeText(registry, entry(copy));
    // Two loaded copies would each have their own static data and object count, so creation must
    // fail even though the copy would load.
    try {
        real().createControl("Velorin.ctlVelorin", &site, true);
        ADD_FAILURE() << "created from another copy";
    } catch (const RuntimeError &e) {
        EXPECT_EQ(e.number(), CannotCreateObject);
        EXPECT_TRUE(e.description().contains(copy + " is another copy")) << e.description().toStdString();
    }
}

TEST(ClassObject, EntryPointStatuses)
{
    const RealLibrary &real = RealLibrary::get();
    ASSERT_TRUE(real.loaded());
    const VelorinGuid classId = toGuid(typeLibrary().classId);
    const VelorinGuid other = toGuid(QUuid("{11111111-2222-3333-4444-555555555555}"));
    const VelorinGuid unknown = toGuid(QUuid("{00000000-0000-0000-C000-000000000046}"));
    const VelorinGuid classFactory = toGuid(QUuid("{00000001-0000-0000-C000-000000000046}"));
    struct Row
    {
        const char *what;
        const VelorinGuid *clsid;
        const VelorinGuid *iid;
        int32_t status;
    };
    // A missing interface identifier is accepted, but a missing class identifier is an error. The
    // casts turn the unsigned status literals into the negative values that an int32_t result
    // holds.
    const Row rows[] = {
        {"class factory", &classId, &classFactory, 0},
        {"unknown", &classId, &unknown, 0},
        {"no interface named", &classId, nullptr, 0},
        {"another class", &other, &classFactory, int32_t(0x80040111)},
        {"another interface", &classId, &other, int32_t(0x80004002)},
        {"no class named", nullptr, &classFactory, int32_t(0x80070057)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Starts as a non-null marker, so a null afterwards proves that the failing call cleared
        // the output itself.
        void *object = reinterpret_cast<void *>(1);
        EXPECT_EQ(real.getClassObject(row.clsid, row.iid, &object), row.status);
        if (row.status != 0) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        // A class object alone keeps the library loaded.
        EXPECT_EQ(real.canUnloadNow(), 1);
        // The caller owns the returned object. The cast from void * is valid only as long as the
        // library stores a ClassFactory pointer there.
        delete static_cast<ClassFactory *>(object);
        EXPECT_EQ(real.canUnloadNow(), 0);
    }
    EXPECT_EQ(real.getClassObject(&classId, &classFactory, nullptr), int32_t(0x80004003));
}

// Identifiers of the earlier interfaces must keep working for clients built against them. The
// class and library identifiers name no interface, so they get a refusal, as does a null one.
TEST(ClassObject, ControlAnswersToCurrentAndEarlierInterfaceIdentifiers)
{
    ctlVelorin control;
    const TypeLibraryInfo &lib = typeLibrary();
    const std::pair<QUuid, bool> rows[] = {
        {lib.defaultInterfaceId, true},
        {lib.earlierDefaultInterfaceId, true},
        {lib.eventInterfaceId, true},
        {lib.earlierEventInterfaceId, true},
        {lib.classId, false},
        {lib.libraryId, false},
        {QUuid(), false},
        {QUuid("{11111111-2222-3333-4444-555555555555}"), false},
    };
    for (const auto &[id, answers] : rows)
        EXPECT_EQ(control.queryInterface(id), answers) << id.toString().toStdString();
}

TEST(ClassRegistryFile, Location)
{
    struct Row
    {
        const char *explicitFile; // nullptr: unset
        const char *dataHome;     // nullptr: unset
        const char *expected;
    };
    // Precedence runs from the explicit file to the data folder to the home folder. An empty
    // explicit value counts as unset, a trailing slash doesn't produce a double one, and a
    // relative data folder is ignored, so "relative/data" falls back to the home folder.
    const Row rows[] = {
        {"/tmp/r/classes.ini", "/data", "/tmp/r/classes.ini"},
        {nullptr, "/data", "/data/velorin/classes.ini"},
        {"", "/data/", "/data/velorin/classes.ini"},
        {nullptr, "relative/data", "/home/someone/.local/share/velorin/classes.ini"},
        {nullptr, nullptr, "/home/someone/.local/share/velorin/classes.ini"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.explicitFile ? row.explicitFile : "-") << " "
                                          << (row.dataHome ? row.dataHome : "-"));
        // A guard per row restores the environment before the next one. Variables a row doesn't
        // use are unset explicitly, or values inherited from the user's session would decide the
        // result.
        EnvironmentGuard env;
        env.set("HOME", "/home/someone");
        row.explicitFile ? env.set("VELORIN_CLASS_REGISTRY", row.explicitFile) : env.unset("VELORIN_CLASS_REGISTRY");
        row.dataHome ? env.set("XDG_DATA_HOME", row.dataHome) : env.unset("XDG_DATA_HOME");
        EXPECT_EQ(classRegistryFile(), QString::fromLatin1(row.expected));
    }
}

} // namespace
