/*
 * Checks how a control is created by class name, how the shared library enters itself in the class
 * registry and leaves it, and what the library's exported entry points answer. Two copies of the
 * code run side by side: the one linked into this program, reached by plain calls, and the shared
 * library, reached through the pointers in RealLibrary. Each copy counts its own live objects, so
 * the can-unload calls tell which copy made a control. Registry tests first write or register text
 * in a temporary folder, then make a call and compare its status, error text and the file left
 * behind.
 */
#include <support/recording_site.h>
#include <support/scoped_environment.h>
#include <support/shell_process.h>

#include <velorin/class_factory.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <functional>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velorin;
using velorin::testing::jsonText;
using velorin::testing::RecordingSite;
using velorin::testing::ScopedEnvironment;
using velorin::testing::ShellProcess;

namespace {

// The entry points of the real shared library, loaded as a host loads it.
struct RealLibrary
{
    int32_t (*canUnloadNow)() = nullptr;
    int32_t (*getClassObject)(const VelorinGuid *, const VelorinGuid *, void **) = nullptr;
    int32_t (*registerServer)() = nullptr;
    int32_t (*unregisterServer)() = nullptr;
    // The library's own createControl, as a program linked against the library calls it.
    std::unique_ptr<ctlVelorin> (*createControl)(const QString &, ControlSite *, bool) = nullptr;
    QString path;

    // Loads the library on the first call and hands out the same object afterwards. The pointers
    // outlive the QLibrary that found them, because destroying a QLibrary does not unload what it
    // loaded. After a failed load they stay null, which is what loaded() goes by.
    static const RealLibrary &get()
    {
        static const RealLibrary lib = [] {
            RealLibrary r;
            r.path = QStringLiteral(VELORIN_BIN_DIR "/libvelorin.so");
            QLibrary loader(r.path);
            if (!loader.load())
                return r;
            r.canUnloadNow =
                reinterpret_cast<decltype(r.canUnloadNow)>(loader.resolve("DllCanUnloadNow"));
            r.getClassObject =
                reinterpret_cast<decltype(r.getClassObject)>(loader.resolve("DllGetClassObject"));
            r.registerServer =
                reinterpret_cast<decltype(r.registerServer)>(loader.resolve("DllRegisterServer"));
            r.unregisterServer = reinterpret_cast<decltype(r.unregisterServer)>(
                loader.resolve("DllUnregisterServer"));
            // createControl has C++ linkage, so it is looked up under its mangled name. That name
            // encodes the namespace and the parameter types but not the return type: a changed
            // parameter makes the lookup return null and loaded() false, while a changed return
            // type would go unnoticed here.
            r.createControl = reinterpret_cast<decltype(r.createControl)>(
                loader.resolve("_ZN7velorin13createControlERK7QStringPNS_11ControlSiteEb"));
            return r;
        }();
        return lib;
    }
    bool loaded() const
    {
        return canUnloadNow && getClassObject && registerServer && unregisterServer
            && createControl;
    }
};

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about the difference also ask QFile::exists.
QString readText(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Replaces the whole content. The assertion returns from this helper only: the test is marked as
// failed, yet its body goes on. The file is closed as f goes out of scope, so the text can be read
// back once the helper returns.
void writeText(const QString &fileName, const QString &text)
{
    QFile f(fileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

const QString kClassId = QStringLiteral("{B5B3B02D-BE03-4402-9471-A78083E53B80}");

// A registry that enters a class name under a class identifier served by a library.
QString alias(const QString &name, const QString &clsid, const QString &library)
{
    // Two sections that point at each other. alias("A", "{X}", "/l.so") gives [A] with CLSID={X},
    // a blank line, then [{X}] with ProgID=A and Library=/l.so. A lookup goes from the name to the
    // identifier and from there to the class entry.
    return "[" + name + "]\nCLSID=" + clsid + "\n\n[" + clsid + "]\nProgID=" + name
        + "\nLibrary=" + library + "\n";
}

QString entry(const QString &clsid, const QString &library)
{
    return alias(QStringLiteral("Velorin.ctlVelorin"), clsid, library);
}

// Every test works on a registry of its own in a temporary folder.
class ClassRegistryTest : public ::testing::Test
{
protected:
    // Only the path of the registry is set here; no file is made, so a test begins with no
    // registry at all. A failed assertion in SetUp keeps the test body from running, so the bodies
    // use the library's pointers unchecked.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(real().loaded()) << "cannot load " << real().path.toStdString();
        registry = dir.filePath("classes.ini");
        env.set("VELORIN_CLASS_REGISTRY", registry);
    }
    static const RealLibrary &real() { return RealLibrary::get(); }

    // The library the registry names for the class, made canonical.
    QString registeredLibrary() const
    {
        for (const QString &line : readText(registry).split(u'\n'))
            if (line.startsWith("Library="))
                return line.mid(8);
        return QString();
    }

    QTemporaryDir dir;
    ScopedEnvironment env;
    QString registry;
    RecordingSite site;
};

TEST_F(ClassRegistryTest, RegistrationEntersTheLibrarysOwnAbsolutePath)
{
    ASSERT_EQ(real().registerServer(), 0);
    const QString library = registeredLibrary();
    EXPECT_TRUE(QDir::isAbsolutePath(library)) << library.toStdString();
    EXPECT_EQ(QFileInfo(library).canonicalFilePath(), QFileInfo(real().path).canonicalFilePath());
    const QString text = readText(registry);
    EXPECT_TRUE(text.contains("[Velorin.ctlVelorin]\nCLSID=" + kClassId + "\n"))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains("[" + kClassId + "]\nProgID=Velorin.ctlVelorin\nLibrary=" + library + "\n"));
}

TEST_F(ClassRegistryTest, AProgramLinkingTheCodeCreatesFromItWhateverTheRegistrySays)
{
    // This test program links the control's code: no entry makes it load a library (whose
    // constructors would run), not even the real one, and no broken entry stops it.
    const QString planted = dir.filePath("planted.so");
    // A separate file is needed for the check at the end of the test: the real library is already
    // loaded by the fixture, so only a copy can show whether a lookup loaded something.
    ASSERT_TRUE(QFile::copy(real().path, planted));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    writeText(dir.filePath("garbage.so"), "not a library");
    // From an empty registry through good entries to broken ones: a file that is gone, a relative
    // path, a folder, a file that is no library, a foreign class, an identifier that does not
    // parse and a class without an entry of its own. The outcome must be the same for all.
    const QString registryTexts[] = {
        QString(),
        entry(kClassId, real().path),
        entry(kClassId, planted),
        entry(kClassId, dir.filePath("gone.so")),
        entry(kClassId, "lib/libvelorin.so.50"),
        entry(kClassId, dir.filePath("folder")),
        entry(kClassId, dir.filePath("garbage.so")),
        entry("{11111111-2222-3333-4444-555555555555}", planted),
        "[Velorin.ctlVelorin]\nCLSID=nonsense\n",
        "[Velorin.ctlVelorin]\nCLSID=" + kClassId + "\n",
    };
    for (const QString &text : registryTexts) {
        writeText(registry, text);
        for (const char *name : {"Velorin.ctlVelorin", "velorin.CTLVELORIN"}) {
            SCOPED_TRACE(::testing::Message() << name << " with " << text.toStdString());
            std::unique_ptr<ctlVelorin> control = createControl(name, &site);
            ASSERT_TRUE(control);
            EXPECT_EQ(getProperty(*control, "DeviceSettings").value,
                      QVariant(QStringLiteral("9600,N,8,1")));
            // The control is one of the linked code's, not of the real library.
            EXPECT_EQ(DllCanUnloadNow(), StatusCannotUnload);
            // The real library would count a control of its own and answer 1; its 0 beside the
            // linked code's refusal places the control in this program.
            EXPECT_EQ(real().canUnloadNow(), 0);
            control.reset();
            EXPECT_EQ(DllCanUnloadNow(), 0);
        }
    }
    // RTLD_NOLOAD returns a handle only for a library that is already mapped, so null shows that
    // none of the entries naming the planted copy caused it to be loaded.
    EXPECT_EQ(dlopen(QFile::encodeName(planted).constData(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(ClassRegistryTest, NewInstanceTakesDefaultsAndASavedOneWaitsForItsProperties)
{
    ASSERT_EQ(real().registerServer(), 0);
    // The last argument chooses the start: true gives the port its default of 1, false leaves it
    // at 0 for saved properties to fill. Each control is a temporary and is gone at the end of its
    // statement.
    EXPECT_EQ(createControl("Velorin.ctlVelorin", &site, true)->DevicePort(), 1);
    EXPECT_EQ(createControl("Velorin.ctlVelorin", &site, false)->DevicePort(), 0);
}

TEST_F(ClassRegistryTest, RegisterAndUnregisterTouchOnlyTheirOwnEntries)
{
    // The comment, the blank line and the spaces around the equals sign in the last line would be
    // lost by a writer that parses the file and prints it anew; the comparisons below are exact,
    // so such a writer fails here.
    const QString others = QStringLiteral("; classes of this user\n"
                                          "[Other.Thing]\n"
                                          "CLSID={11111111-2222-3333-4444-555555555555}\n"
                                          "\n"
                                          "[{11111111-2222-3333-4444-555555555555}]\n"
                                          "ProgID=Other.Thing\n"
                                          "Library=/opt/other/libother.so\n"
                                          "Extra = kept as written\n");
    // A stale entry of our own class, from a library that has moved since.
    writeText(registry,
              others + "\n[" + kClassId
                  + "]\nProgID=Velorin.ctlVelorin\nLibrary=/old/libvelorin.so.50\n");

    ASSERT_EQ(real().registerServer(), 0);
    const QString registered = readText(registry);
    EXPECT_TRUE(registered.startsWith(others)) << registered.toStdString();
    EXPECT_EQ(registered.count(kClassId), 2); // its name entry and its class entry, once each
    EXPECT_FALSE(registered.contains("/old/"));

    ASSERT_EQ(real().unregisterServer(), 0);
    // The text must match to the last character, so the blank line put between the foreign entries
    // and ours has to go as well.
    EXPECT_EQ(readText(registry), others);
    // Unregistering again, or with no registry at all, is not an error.
    EXPECT_EQ(real().unregisterServer(), 0);
    QFile::remove(registry);
    EXPECT_EQ(real().unregisterServer(), 0);
    EXPECT_FALSE(QFile::exists(registry));
}

TEST_F(ClassRegistryTest, UnregisterLeavesTheClassNameWhenItNamesAnotherClass)
{
    // The class name is ours but its CLSID is not. Unregistering must go by the identifier: it
    // reports success and leaves the entry alone.
    const QString foreign =
        QStringLiteral("[Velorin.ctlVelorin]\nCLSID={11111111-2222-3333-4444-555555555555}\n");
    writeText(registry, foreign);
    ASSERT_EQ(real().unregisterServer(), 0);
    EXPECT_EQ(readText(registry), foreign);
}

TEST_F(ClassRegistryTest, ACopyLinkedIntoAProgramRefusesToRegister)
{
    // This test program links the control statically: there is no library file to enter.
    EXPECT_EQ(DllRegisterServer(), StatusRegistrationFailed);
    EXPECT_FALSE(QFile::exists(registry));
}

TEST_F(ClassRegistryTest, AnotherNameIsCreatedWhenTheRegistryEntersItAsTheControl)
{
    // Entered as the control's class, whatever library the entry names: none is loaded.
    writeText(registry, alias("Velorin.Alias", kClassId, dir.filePath("gone.so")));
    // The lookup runs from velorin.alias, matched without regard to case, to the control's
    // identifier, and that is enough. The Library line points at no file and creation still
    // succeeds.
    std::unique_ptr<ctlVelorin> control = createControl("velorin.alias", &site);
    ASSERT_TRUE(control);
    EXPECT_EQ(getProperty(*control, "DeviceSettings").value,
              QVariant(QStringLiteral("9600,N,8,1")));
}

TEST_F(ClassRegistryTest, CreationFailsNamingTheClassAndTheCause)
{
    struct Row
    {
        const char *what;
        QString registryText;
        QStringList mentions;
    };
    // Each row breaks the lookup at another stage: the name is absent, it leads to a foreign
    // class, its identifier does not parse, the identifier has no section, the section has no
    // Library line. Each stage has its own wording, so a message tells how far the lookup came.
    const Row rows[] = {
        {"not registered", "", {"not registered in " + registry}},
        {"another class",
         alias("Velorin.Alias", "{11111111-2222-3333-4444-555555555555}", real().path),
         {registry + " enters it as the class {11111111-2222-3333-4444-555555555555}",
          "not the control", kClassId}},
        {"bad class id", "[Velorin.Alias]\nCLSID=nonsense\n", {"no valid class identifier"}},
        {"no class entry",
         "[Velorin.Alias]\nCLSID=" + kClassId + "\n",
         {kClassId + " has no entry"}},
        {"no library",
         "[Velorin.Alias]\nCLSID=" + kClassId + "\n\n[" + kClassId + "]\nProgID=Velorin.Alias\n",
         {"names no library"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // An empty text still creates the file, so the first row is about a registry without the
        // name rather than an absent one.
        writeText(registry, row.registryText);
        try {
            createControl("Velorin.Alias", &site);
            ADD_FAILURE() << "created";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), CannotCreateObject);
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Cannot create Velorin.Alias: ")))
                << e.description().toStdString();
            for (const QString &m : row.mentions)
                EXPECT_TRUE(e.description().contains(m)) << e.description().toStdString();
        }
    }
    EXPECT_EQ(real().canUnloadNow(), 0);
}

TEST_F(ClassRegistryTest, AProgramRunningTheLibraryCreatesFromItWhateverCopyIsRegistered)
{
    const QString copy = dir.filePath("libvelorin-copy.so");
    const QString link = dir.filePath("libvelorin-link.so");
    ASSERT_TRUE(QFile::copy(real().path, copy));
    ASSERT_TRUE(QFile::link(QFileInfo(real().path).canonicalFilePath(), link));

    // Its own file under either name, another copy (perhaps another build, or the installed
    // one), a file that is gone, or nothing registered at all.
    for (const QString &registered :
         {real().path, link, copy, dir.filePath("gone.so"), QString()}) {
        SCOPED_TRACE(registered.toStdString());
        writeText(registry, registered.isEmpty() ? QString() : entry(kClassId, registered));
        std::unique_ptr<ctlVelorin> control =
            real().createControl("Velorin.ctlVelorin", &site, true);
        ASSERT_TRUE(control);
        EXPECT_EQ(getProperty(*control, "DeviceSettings").value,
                  QVariant(QStringLiteral("9600,N,8,1")));
        // 1 means that the object lives in the real library even while the registry names the
        // copy; 0 after the reset means that nothing else holds it.
        EXPECT_EQ(real().canUnloadNow(), 1);
        control.reset();
        EXPECT_EQ(real().canUnloadNow(), 0);
    }
    // A second copy of the classes is never loaded beside the first.
    EXPECT_EQ(dlopen(QFile::encodeName(copy).constData(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// The velorin-* libraries a running process has mapped.
QStringList mappedLibraries(qint64 pid)
{
    // A library is mapped in several segments, one line each, hence the check for duplicates. The
    // path is the last space-separated field of a line: "7f00-7f10 r-xp 0 08:01 5
    // /x/libvelorin.so.50" yields /x/libvelorin.so.50. A path that itself holds a space would be
    // cut to its last part.
    QStringList libraries;
    for (const QString &line : readText(QStringLiteral("/proc/%1/maps").arg(pid)).split(u'\n')) {
        const QString path = line.section(u' ', -1);
        if (path.contains("libvelorin") && !libraries.contains(path))
            libraries.append(path);
    }
    return libraries;
}

TEST_F(ClassRegistryTest, ProgramsOfTwoCopiesBothRunWhicheverCopyIsRegistered)
{
    // The library installed beside the build folder's, each registered in turn by its own code
    // (as example_create_by_class_name does), and velorin-shell run on either copy.
    ASSERT_TRUE(QDir(dir.path()).mkpath("installed/lib"));
    const QString built =
        QFileInfo(QStringLiteral(VELORIN_BIN_DIR "/libvelorin.so.50")).canonicalFilePath();
    const QString installed = dir.filePath("installed/lib/libvelorin.so.50");
    ASSERT_TRUE(QFile::copy(built, installed));
    QLibrary installedCopy(installed);
    ASSERT_TRUE(installedCopy.load()) << installedCopy.errorString().toStdString();
    // The two files hold separate copies of the code in this process, and each registers its own
    // path; calling the entry point of one or the other chooses what the registry says.
    const auto registerInstalled =
        reinterpret_cast<int32_t (*)()>(installedCopy.resolve("DllRegisterServer"));
    ASSERT_TRUE(registerInstalled);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VELORIN_CLASS_REGISTRY", registry);
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("XDG_DATA_HOME", dir.filePath("data"));
    environment.insert("VELORIN_PORTS_DIR", dir.filePath("ports"));
    // Two registered copies times two running copies give four runs. The second registration
    // replaces the first, and the assertions that follow make sure of it before a shell starts.
    for (const auto &[registered, registerServer] :
         {std::pair{installed, registerInstalled}, std::pair{built, real().registerServer}}) {
        ASSERT_EQ(registerServer(), 0);
        ASSERT_EQ(QFileInfo(registeredLibrary()).canonicalFilePath(),
                  QFileInfo(registered).canonicalFilePath());
        for (const QString &runs : {built, installed}) {
            SCOPED_TRACE(("registered " + registered + ", the shell runs " + runs).toStdString());
            QProcessEnvironment shellEnvironment = environment;
            if (runs == installed) // the shell's run path yields to the library path
                shellEnvironment.insert("LD_LIBRARY_PATH", QFileInfo(installed).path());
            ShellProcess shell(shellEnvironment);
            const QJsonObject reply = shell.request(R"({"op":"get","name":"DeviceSettings"})");
            EXPECT_EQ(jsonText(reply["result"]), R"({"String":"9600,N,8,1"})")
                << jsonText(reply).toStdString();
            // Exactly one library may be mapped, and it is the one the shell runs on: with the
            // installed copy registered and the built one running, the list holds only the built
            // path.
            EXPECT_EQ(mappedLibraries(shell.processId()), QStringList{runs});
            EXPECT_EQ(shell.finish(), 0);
            EXPECT_EQ(shell.standardError(), QByteArray());
        }
    }
}

TEST_F(ClassRegistryTest, ARegistryOthersMayWriteIsIgnoredNamingWhy)
{
    const QString folder = dir.filePath("velorin");
    ASSERT_TRUE(QDir(dir.path()).mkdir("velorin"));
    const QString file = folder + "/classes.ini";
    env.set("VELORIN_CLASS_REGISTRY", file);
    const QString aliasEntry = alias("Velorin.Alias", kClassId, real().path);
    const auto mode = [](const QString &path, mode_t m) {
        return ::chmod(QFile::encodeName(path).constData(), m) == 0;
    };
    const bool root = ::geteuid() == 0;

    struct Row
    {
        const char *what;
        std::function<bool()> spoil;
        QString mentions;
    };
    const Row rows[] = {
        {"file writable by its group", [&] { return mode(file, 0664); },
         file + " is writable by its group (mode 0664)"},
        {"file writable by everyone", [&] { return mode(file, 0606); },
         file + " is writable by every user (mode 0606)"},
        {"folder writable by its group", [&] { return mode(folder, 0770); },
         folder + " is writable by its group (mode 0770)"},
        {"folder writable by everyone, sticky", [&] { return mode(folder, 01777); },
         folder + " is writable by every user (mode 1777)"},
        {"file of another user",
         [&] {
             // Without root the chown is not attempted and the row reports false. gid_t(-1) leaves
             // the group as it is, so only the owner changes.
             return root && ::chown(QFile::encodeName(file).constData(), 65534, gid_t(-1)) == 0;
         },
         file + " belongs to user 65534, not to you (user 0)"},
        {"folder of another user",
         [&] {
             return root && ::chown(QFile::encodeName(folder).constData(), 65534, gid_t(-1)) == 0;
         },
         folder + " belongs to user 65534, not to you (user 0)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Undoes the row before: the folder gets back its mode and its owner, and the file is
        // removed and written anew, which makes it ours again even after a chown. The modes are
        // set outright, since those of new files depend on the umask.
        ASSERT_TRUE(mode(folder, 0700));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid(), gid_t(-1)), 0);
        QFile::remove(file);
        writeText(file, aliasEntry);
        ASSERT_TRUE(mode(file, 0644));
        ASSERT_TRUE(createControl("Velorin.Alias", &site)); // trusted as it stands
        if (!row.spoil())
            continue; // only root can give a file away
        // For the first row this reads: the class registry F is ignored, as F is writable by its
        // group (mode 0664), with F the file's path. The folder rows name the folder in the second
        // place.
        const QString ignored = "the class registry " + file + " is ignored, as " + row.mentions;
        try {
            createControl("Velorin.Alias", &site);
            ADD_FAILURE() << "created";
        } catch (const RuntimeError &e) {
            EXPECT_EQ(e.number(), CannotCreateObject);
            EXPECT_TRUE(e.description().contains(ignored)) << e.description().toStdString();
        }
        // Writers refuse it too, and leave it as it is.
        EXPECT_EQ(real().registerServer(), StatusRegistrationFailed);
        EXPECT_EQ(real().unregisterServer(), StatusRegistrationFailed);
        EXPECT_EQ(readText(file), aliasEntry);
        // The control's own name never needed the registry.
        EXPECT_TRUE(createControl("Velorin.ctlVelorin", &site));
    }
}

TEST_F(ClassRegistryTest, WritersKeepTheRegistryTheirsAloneWhateverTheUmask)
{
    // The first and last masks would upset a plain create in opposite ways: 0002 turns a 0777
    // folder into 0775, writable by the group, and 0277 turns even 0700 into 0500, which the owner
    // cannot write to. The writer must set the modes itself.
    for (const mode_t mask : {mode_t(0002), mode_t(0022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        QTemporaryDir root;
        const QString folder = root.filePath("data/velorin");
        env.set("VELORIN_CLASS_REGISTRY", folder + "/classes.ini");
        const mode_t saved = ::umask(mask);
        // The umask belongs to the whole process; the guard puts it back even when an assertion
        // leaves the test early.
        const auto restore = qScopeGuard([&] { ::umask(saved); });
        ASSERT_EQ(real().registerServer(), 0);
        struct stat st
        {
        };
        // Every folder it created, not only the registry's own.
        for (const QString &created : {root.filePath("data"), folder}) {
            ASSERT_EQ(::stat(QFile::encodeName(created).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << created.toStdString();
        }
        ASSERT_EQ(::stat(QFile::encodeName(folder + "/classes.ini").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0022, 0u);
        // What was written is trusted when read back, and stays so when rewritten.
        EXPECT_EQ(real().unregisterServer(), 0);
        ASSERT_EQ(real().registerServer(), 0);
        ASSERT_EQ(::stat(QFile::encodeName(folder + "/classes.ini").constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0022, 0u);
        EXPECT_TRUE(createControl("Velorin.ctlVelorin", &site));
    }
}

// A FIFO (which would block whoever opens it for reading), a folder, or (as root) a link to
// another user's file in place of the registry or its lock file is refused naming it, without
// waiting on it, and left as it is. Lookups take no lock: a bad lock file stops writers only.
TEST_F(ClassRegistryTest, ASpecialFileOrAnotherUsersFileInPlaceOfTheRegistryOrItsLockIsRefused)
{
    const bool root = ::geteuid() == 0;
    const QString aliasEntry = alias("Velorin.Alias", kClassId, real().path);
    struct Kind
    {
        const char *name;
        bool needsRoot;
        std::function<void(const QString &path)> make;
        QString why;
    };
    const Kind kinds[] = {
        {"FIFO", false,
         [](const QString &path) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         "it is a FIFO, not a regular file"},
        {"folder", false,
         [](const QString &path) {
             ASSERT_TRUE(QDir().mkpath(path));
             ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
         },
         "it is a folder"},
        {"link to another user's file", true,
         [&](const QString &path) {
             // The link itself is ours and the target holds a valid entry, so the owner of the
             // target is the only ground for refusal.
             const QString theirs = dir.filePath("theirs.ini");
             writeText(theirs, aliasEntry);
             ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, gid_t(-1)), 0);
             ASSERT_TRUE(QFile::link(theirs, path));
         },
         "belongs to user 65534"},
    };
    for (const bool lock : {false, true}) {
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(::testing::Message()
                         << (lock ? "lock file: " : "registry: ") << kind.name);
            if (kind.needsRoot && !root)
                continue;
            QFile::remove(dir.filePath("theirs.ini"));
            const QString folder =
                dir.filePath(QStringLiteral("%1-%2").arg(lock).arg(kind.name).replace(' ', '-'));
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
            const QString file = folder + "/classes.ini";
            env.set("VELORIN_CLASS_REGISTRY", file);
            if (lock)
                writeText(file, aliasEntry);
            const QString refused = lock ? file + ".lock" : file;
            kind.make(refused);
            // Read only when the lock file is the special one: opening a FIFO put in the
            // registry's place would block this test.
            const QString registryBefore = lock ? readText(file) : QString();
            // Empty for anything but a link, so the comparison afterwards says something only for
            // links; the check for existence covers the rest.
            const QString linkBefore = QFileInfo(refused).symLinkTarget();

            if (lock) {
                EXPECT_TRUE(createControl("Velorin.Alias", &site));
            } else {
                try {
                    createControl("Velorin.Alias", &site);
                    ADD_FAILURE() << "created";
                } catch (const RuntimeError &e) {
                    EXPECT_EQ(e.number(), CannotCreateObject);
                    EXPECT_TRUE(e.description().contains(file)
                                && e.description().contains(kind.why))
                        << e.description().toStdString();
                }
            }
            EXPECT_EQ(real().registerServer(), StatusRegistrationFailed);
            EXPECT_EQ(real().unregisterServer(), StatusRegistrationFailed);
            if (lock) {
                EXPECT_EQ(readText(file), registryBefore);
            }
            EXPECT_EQ(QFileInfo(refused).symLinkTarget(), linkBefore);
            EXPECT_TRUE(QFileInfo(refused).exists() || QFileInfo(refused).isSymLink()) << "removed";
            // The control's own name never needed the registry.
            EXPECT_TRUE(createControl("Velorin.ctlVelorin", &site));
        }
    }
}

// Root registering with a user's HOME must not leave the user folders that are root's.
TEST_F(ClassRegistryTest, RegistrationCreatesNoFolderInAnotherUsersTree)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    const QString home = dir.filePath("home");
    ASSERT_TRUE(QDir(dir.path()).mkdir("home"));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, gid_t(-1)), 0);
    // The home folder has been given away while the test runs as root, and three folders below it
    // are yet to be created. The registration must fail before it makes the first of them.
    env.set("VELORIN_CLASS_REGISTRY", home + "/.local/share/velorin/classes.ini");
    EXPECT_EQ(real().registerServer(), StatusRegistrationFailed);
    EXPECT_FALSE(QFileInfo::exists(home + "/.local"));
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
    // The status depends on which identifier is wrong. The casts are needed because the entry
    // point returns a signed 32-bit number, in which these codes are negative.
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
        // Starts out non-null, so that finding null after a failure proves that the call cleared
        // it.
        void *object = reinterpret_cast<void *>(1);
        EXPECT_EQ(real.getClassObject(row.clsid, row.iid, &object), row.status);
        if (row.status != 0) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        // A class object alone keeps the library loaded.
        EXPECT_EQ(real.canUnloadNow(), 1);
        // The caller owns the returned object and has to delete it under its real type; a void
        // pointer cannot run the destructor that lowers the library's count.
        delete static_cast<ClassFactory *>(object);
        EXPECT_EQ(real.canUnloadNow(), 0);
    }
    // With nowhere to put the object, the call must report an error rather than write through the
    // null pointer.
    EXPECT_EQ(real.getClassObject(&classId, &classFactory, nullptr), int32_t(0x80004003));
}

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
    // The explicit file wins over the data folder, which wins over the folder below HOME. An empty
    // explicit value counts as unset, a trailing slash is not doubled, and a relative data folder
    // is passed over.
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
        // Made anew for each row, with every variable set or unset outright, so that neither the
        // row before nor the surroundings of the test program decide the outcome.
        ScopedEnvironment env;
        env.set("HOME", "/home/someone");
        row.explicitFile ? env.set("VELORIN_CLASS_REGISTRY", row.explicitFile)
                         : env.unset("VELORIN_CLASS_REGISTRY");
        row.dataHome ? env.set("XDG_DATA_HOME", row.dataHome) : env.unset("XDG_DATA_HOME");
        EXPECT_EQ(classRegistryFile(), QString::fromLatin1(row.expected));
    }
}

} // namespace
