/*
 * Checks the settings store through its own class and through ctlVelorin, which keeps its settings
 * in the Startup section of VIVODI.ini. The fixture points the config folder at a path in a
 * temporary folder. Tests then save, load, list or remove settings and compare values, error
 * numbers, permission bits and the state of the paths before and after. Work between processes is
 * tested by running this binary again: a parent starts the children, sends each a JSON request on
 * stdin and reads back a result file. Cases that need files of another user run only as root.
 */
#include <support/scoped_environment.h>
#include <support/scoped_user_folders.h>

#include <velorin/automation.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>
#include <velorin/settings_store.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <iostream>
#include <iterator>
#include <list>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velorin;
using velorin::testing::ScopedEnvironment;

namespace {

using Entries = QList<std::pair<QString, QString>>;

// Another program of the same user: this test binary run again with only the test below. It
// waits for its request on stdin, so several of them start their work together.
// Request: {"save": [[key, value], ...], "load": [key, ...], "result": file}.
// Result, written to that file: {"loaded": [[key, value], ...]} or {"error": text}.
TEST(SettingsChild, DISABLED_Serve)
{
    // Reads until end of input, not just what has arrived, so nothing below starts before the
    // parent closes the write channel. Until then the child has not yet made its control.
    const std::string input((std::istreambuf_iterator<char>(std::cin)),
                            std::istreambuf_iterator<char>());
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(input)).object();
    QJsonObject result;
    // The first RuntimeError ends the whole request. The list is put into the result only after
    // the last load, so a result holds either "loaded" or "error", not both.
    try {
        ctlVelorin control;
        // Saves come before loads, so a request with both would read back its own changes as well.
        for (const QJsonValue &entry : request.value(QStringLiteral("save")).toArray()) {
            QString key = entry.toArray().at(0).toString();
            QString setting = entry.toArray().at(1).toString();
            control.SaveDefSetting(key, setting);
        }
        QJsonArray loaded;
        for (const QJsonValue &entry : request.value(QStringLiteral("load")).toArray()) {
            QString key = entry.toString();
            loaded.append(QJsonArray{key, control.GetDefSetting(key)});
        }
        result.insert(QStringLiteral("loaded"), loaded);
    } catch (const RuntimeError &e) {
        result.insert(QStringLiteral("error"), QString::fromUtf8(e.what()));
    }
    // Written in the failing case too, so the parent can show the error text rather than just miss
    // a file.
    QFile out(request.value(QStringLiteral("result")).toString());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(result).toJson());
}

// Fixture that gives each test its own config folder path. The members the tests use are public
// because the case tables reach them through a SettingsStoreTest reference, which a derived test
// class could not do with protected ones.
class SettingsStoreTest : public ::testing::Test
{
public:
    // Sets the path only. Tests count on the folder not being there yet: one checks the mode it
    // gets when the store creates it, another that a rejected call leaves it missing.
    void SetUp() override { setConfigHome(m_root.filePath(QStringLiteral("config"))); }

    // Changes the fixture's path and the folder override together. Setting m_configHome alone
    // would leave settingsFile() looking in one place and the store in another. Tests call it
    // again in mid-run to move to a fresh folder.
    void setConfigHome(const QString &folder)
    {
        m_configHome = folder;
        m_folders.setConfigFolder(folder);
    }

    // Built anew from m_configHome on each call, so it follows the last setConfigHome() and gives
    // a path even when no file is there.
    QString settingsFile() const { return m_configHome + QStringLiteral("/VIVODI.ini"); }

    // Creates the folder if needed and replaces any earlier content. The file is closed when the
    // function returns, so the store sees all of it. The checks are EXPECT, since gtest's ASSERT
    // works only in functions that return void.
    QString writeSettingsFile(const QByteArray &content) const
    {
        EXPECT_TRUE(QDir().mkpath(m_configHome));
        QFile file(settingsFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return settingsFile();
    }

    // Takes its arguments by value, so tests can pass literals while SaveDefSetting gets named
    // variables. The comparison shows that the call leaves both as they were; when it throws, the
    // exception goes on to the caller and the comparison is skipped.
    static bool save(ctlVelorin &control, QString key, QString setting)
    {
        const QString keyBefore = key, settingBefore = setting;
        const bool result = control.SaveDefSetting(key, setting);
        EXPECT_EQ(key, keyBefore);
        EXPECT_EQ(setting, settingBefore);
        return result;
    }

    // Runs one child per request, all working at once; their results in the same order.
    QList<QJsonObject> runChildren(const QList<std::pair<Entries, QStringList>> &requests)
    {
        // A list, because QProcess can be neither copied nor moved: a container that relocates its
        // elements would not compile. References to earlier children also stay valid while more
        // are added.
        std::list<QProcess> children;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            QProcess &child = children.emplace_back();
            // What a child prints to stderr appears in this test's own output; its stdout is not
            // passed on.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Another program finds the folder as users' programs do: in its environment.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_configHome);
            child.setProcessEnvironment(environment);
            // Both arguments are needed: the filter picks the one test, but gtest still skips a
            // test whose name starts with DISABLED_ unless told to run those too.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SettingsChild.DISABLED_Serve"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
            EXPECT_TRUE(child.waitForStarted()) << qPrintable(child.errorString());
        }
        // Requests go out only after all children have started. Sending each one right after its
        // start would let the first child finish before the second was even running, and the two
        // would hardly overlap.
        qsizetype i = 0;
        for (QProcess &child : children) {
            QJsonArray save, load;
            for (const auto &[key, value] : requests.at(i).first)
                save.append(QJsonArray{key, value});
            for (const QString &key : requests.at(i).second)
                load.append(key);
            const QJsonObject request{{"save", save}, {"load", load}, {"result", resultFile(i)}};
            // Flushed now, not when this child's turn to be waited for comes: they work together.
            child.write(QJsonDocument(request).toJson());
            EXPECT_TRUE(child.waitForBytesWritten());
            // Gives the child its end of input. Without it the child would go on reading and the
            // wait below would run into its time limit.
            child.closeWriteChannel();
            ++i;
        }
        QList<QJsonObject> results;
        // Counts from 0 again in the same order as the sending loop, so child i is matched with
        // the result file named in request i.
        i = 0;
        for (QProcess &child : children) {
            // Waits up to 120000 ms, two minutes, for each child, since the QProcess default of 30
            // seconds could be short for hundreds of saves on a busy machine.
            EXPECT_TRUE(child.waitForFinished(120000)) << "a child did not finish";
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0);
            QFile in(resultFile(i++));
            EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << "a child wrote no result";
            const QJsonObject result = QJsonDocument::fromJson(in.readAll()).object();
            EXPECT_FALSE(result.contains(QStringLiteral("error")))
                << qPrintable(result.value(QStringLiteral("error")).toString());
            results.append(result);
        }
        return results;
    }

    // Turns a child's result back into pairs in the order the keys were asked for. A result
    // without "loaded" gives an empty list, so a comparison with the expected entries fails
    // instead of crashing.
    static Entries loadedEntries(const QJsonObject &result)
    {
        Entries entries;
        for (const QJsonValue &entry : result.value(QStringLiteral("loaded")).toArray())
            entries.append({entry.toArray().at(0).toString(), entry.toArray().at(1).toString()});
        return entries;
    }

    static QStringList keysOf(const Entries &entries)
    {
        QStringList keys;
        for (const auto &entry : entries)
            keys.append(entry.first);
        return keys;
    }

    // Runs the action and turns its outcome into a number: 0 when nothing was thrown, otherwise
    // the number of the RuntimeError. The description is written only on failure, so a variable
    // used for several calls keeps the text of the last one that failed. Exceptions of other types
    // pass through and fail the test.
    static qint32 failure(const std::function<void()> &action, QString *description = nullptr)
    {
        try {
            action();
        } catch (const RuntimeError &e) {
            if (description)
                *description = e.description();
            return e.number();
        }
        return 0;
    }

    // Follows links, so for a link it gives the mode of the target. The mask 07777 drops the file
    // type and keeps the permissions with the setuid, setgid and sticky bits: a private regular
    // file gives 0600, not 0100600. A missing path gives -1, which equals no expected mode.
    static int mode(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                       : -1;
    }

    QString m_configHome;

private:
    // Result files lie beside the config folder, not in it, so the test that lists everything in
    // the config folder does not find them. Numbers start at 0 in every run of children, and a
    // later run overwrites the files of an earlier one.
    QString resultFile(qsizetype i) const
    {
        return m_root.filePath(QStringLiteral("result%1.json").arg(i));
    }

    // Declared before m_folders, so it is destroyed after it: the folder override ends while the
    // temporary folder still exists.
    QTemporaryDir m_root;
    velorin::testing::ScopedUserFolders m_folders;
};

// The file follows the XDG rule the ports folder and the class registry follow: a relative
// XDG_CONFIG_HOME is no folder at all (and must not land the file beside the working folder).
TEST(SettingsStoreFile, FollowsXdgConfigHomeOnlyWhenItIsAbsolute)
{
    struct Row
    {
        const char *configHome;
        const char *expected;
    };
    const Row rows[] = {
        {"/somewhere/config", "/somewhere/config/VIVODI.ini"},
        {"", "/home/someone/.config/VIVODI.ini"},
        {"relative/config", "/home/someone/.config/VIVODI.ini"},
    };
    // The folders in the rows need not exist, as the test asks for the file name alone and saves
    // nothing. HOME is set to a known value so that the fallback, HOME plus /.config, can be
    // spelled out in the table.
    ScopedEnvironment environment;
    environment.set("HOME", "/home/someone");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.configHome);
        environment.set("XDG_CONFIG_HOME", row.configHome);
        EXPECT_EQ(SettingsStore().fileName(), QString::fromLatin1(row.expected));
    }
}

TEST_F(SettingsStoreTest, EveryKeyComesBackExactlyInAnotherProcessFromTheOneFile)
{
    // Keys that a group-making or key-folding store would merge, move or mangle.
    const Entries entries = {
        {"Port", "3"},
        {"a/b", "slash"},
        {"a\\b", "backslash"},
        {"a%2Fb", "escaped slash"},
        {"a%5Cb", "escaped backslash"},
        {"/lead", "leading slash"},
        {"trail/", "trailing slash"},
        {"a//b", "double slash"},
        {"Startup/Port", "section lookalike"},
        {"[Startup]", "header lookalike"},
        {"x=y", "x=y;#"},
        {"semi;colon", "a,b"},
        {"#hash", "@Variant(x)"},
        {"with space", " padded "},
        {" lead", "\"quoted\""},
        {"trail ", "line\r\nnext"},
        {"Größe", "Größe 日本 😀"},
        {"日本", ""},
        {"port", "lower case is another key"},
    };

    ctlVelorin saver;
    for (const auto &[key, value] : entries)
        EXPECT_TRUE(save(saver, key, value));
    // One request that saves nothing and loads every key. The comparison covers order, keys and
    // values. A missing key would load as an empty text too, so the entry with the empty value is
    // settled by the listing of keys further down.
    EXPECT_EQ(loadedEntries(runChildren({{{}, keysOf(entries)}}).at(0)), entries);

    // Everything went into the one file, in its one section.
    QStringList files;
    // Hidden entries and subfolders are included, so a lock file left behind, a temporary file or
    // a second settings file would show up in the list.
    for (QDirIterator it(m_configHome, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        files.append(QDir(m_configHome).relativeFilePath(it.next()));
    EXPECT_EQ(files, QStringList{QStringLiteral("VIVODI.ini")});
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The key "[Startup]" is among those saved, so this also shows that it is written in a form
    // that does not begin a line with a bracket and pass for a second header.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^\\["))),
              QStringList{QStringLiteral("[Startup]")});
    // One line per setting and one for the header: 19 entries give 20 lines. The value with a line
    // break must therefore be escaped, as written raw it would take two lines and make 21.
    EXPECT_EQ(lines.size(), entries.size() + 1);
    // Listed as saved, one key each, however the file spells them.
    QStringList saved = keysOf(entries);
    // The store lists keys in sorted order, not in the order of saving, so the expected list is
    // sorted by the same QString comparison.
    saved.sort();
    EXPECT_EQ(SettingsStore().keys(QStringLiteral("Startup")), saved);

    // And the other way: what another process saves, a new control here reads at once.
    Entries changed;
    // The keys are the same and only the values differ, so the child has to replace entries
    // already in the file, whatever their spelling there, rather than add new ones.
    for (const auto &[key, value] : entries)
        changed.append({key, value + QStringLiteral(" (changed)")});
    runChildren({{changed, {}}});
    ctlVelorin reader;
    for (const auto &[key, value] : changed) {
        QString k = key;
        EXPECT_EQ(reader.GetDefSetting(k), value) << qPrintable(key);
    }
}

TEST_F(SettingsStoreTest, TwoProcessesSavingAtOnceLoseNothing)
{
    // The two sets share no key, so all 400 settings must be there at the end. If a save wrote
    // back content read before the other process's last save, that process's setting would vanish.
    // The second set has a slash in its keys, so keys that need escaping take part too.
    Entries first, second;
    for (int i = 0; i < 200; ++i) {
        first.append(
            {QStringLiteral("first %1").arg(i), QStringLiteral("value %1 of the first").arg(i)});
        second.append(
            {QStringLiteral("second/%1").arg(i), QStringLiteral("value %1 of the second").arg(i)});
    }
    runChildren({{first, {}}, {second, {}}});

    ctlVelorin reader;
    for (const Entries *entries : {&first, &second}) {
        for (const auto &[key, value] : *entries) {
            QString k = key;
            // The default "lost" tells a setting that is gone from one that came back with a wrong
            // value.
            EXPECT_EQ(reader.GetDefSetting(k, QStringLiteral("lost")), value) << qPrintable(key);
        }
    }
}

TEST_F(SettingsStoreTest, TheFileIsPrivateToTheUser)
{
    ctlVelorin control;
    // Created fresh: the folder is ours too.
    EXPECT_TRUE(save(control, QStringLiteral("Port"), QStringLiteral("3")));
    EXPECT_EQ(mode(m_configHome), 0700);
    EXPECT_EQ(mode(settingsFile()), 0600);

    // A file left readable to others is made private before the next setting reaches it; a
    // folder we did not create keeps its mode.
    setConfigHome(m_configHome + QStringLiteral("-shared"));
    ASSERT_TRUE(QDir().mkpath(m_configHome));
    // Set by chmod and not left to mkpath, whose result depends on the umask of whoever runs the
    // tests. The same goes for the 0644 of the file below.
    ASSERT_EQ(::chmod(QFile::encodeName(m_configHome).constData(), 0755), 0);
    writeSettingsFile("[Startup]\nPort=2\n");
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0644), 0);
    EXPECT_TRUE(save(control, QStringLiteral("Speed"), QStringLiteral("9600")));
    EXPECT_EQ(mode(settingsFile()), 0600);
    EXPECT_EQ(mode(m_configHome), 0755);
    // The setting that was in the file before must survive both the change of mode and the saving
    // of another key.
    QString port = QStringLiteral("Port");
    EXPECT_EQ(control.GetDefSetting(port), QStringLiteral("2"));
}

TEST_F(SettingsStoreTest, RejectedArgumentsFailWithFiveAndWriteNothing)
{
    // An empty key, and a value that is half of a surrogate pair: 0xDC00 alone is no character and
    // has no UTF-8 form, so it would come back as something else.
    const QList<std::pair<QString, QString>> cases = {
        {QString(), QStringLiteral("3")},
        {QStringLiteral("Port"), QString(QChar(0xDC00))}, // the file could not give it back
    };
    ctlVelorin control;
    for (const auto &entry : cases) {
        // Named copies, not structured bindings: a lambda may capture only the former.
        const QString &key = entry.first, &setting = entry.second;
        QString description;
        EXPECT_EQ(failure([&] { save(control, key, setting); }, &description),
                  InvalidProcedureCall);
        if (key.isEmpty()) {
            EXPECT_EQ(description, QStringLiteral("Invalid procedure call or argument"));
        }
        // Looks for the folder, not the file: a rejected call must fail before it creates even
        // that.
        EXPECT_FALSE(QFileInfo::exists(m_configHome)) << "something was written";
    }
    // Reading rejects an empty key as well, although a default is given that could have been
    // returned.
    QString empty;
    EXPECT_EQ(failure([&] { control.GetDefSetting(empty, QStringLiteral("x")); }),
              InvalidProcedureCall);
}

TEST_F(SettingsStoreTest, GetDefSettingFallsBackToTheDefaultAsText)
{
    // An unset "stored" means that the key is not saved at all, while an empty QString is saved as
    // an empty text. An unset "strDefault" means no default, while QVariant() is a default that is
    // empty. Both give an empty text, whereas a null or a list as default is a type mismatch.
    struct Case
    {
        std::optional<QString> stored;
        std::optional<QVariant> strDefault;
        QString expected;
        qint32 error;
    };
    const QList<Case> cases = {
        {std::nullopt, std::nullopt, "", 0},
        {std::nullopt, makeInteger(5), "5", 0},
        {std::nullopt, QVariant(QStringLiteral("COM3")), "COM3", 0},
        {std::nullopt, makeBoolean(true), "True", 0},
        {std::nullopt, QVariant(2.5), "2.5", 0},
        {std::nullopt, QVariant(), "", 0},
        {QStringLiteral("3"), makeInteger(5), "3", 0},
        {QString(), makeInteger(5), "", 0}, // an empty text is stored, not absent
        {std::nullopt, makeNull(), "", TypeMismatch},
        {std::nullopt, QVariant(QVariantList{makeInteger(1)}), "", TypeMismatch},
    };
    ctlVelorin control;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(i);
        // Each case has its own key, so a value stored by one, such as the "3", cannot answer for
        // a later case that expects its default.
        const QString key = QStringLiteral("Port %1").arg(i);
        if (c.stored)
            save(control, key, *c.stored);
        QString result, k = key;
        // When the call throws, nothing is assigned and the result stays empty, which is why the
        // two TypeMismatch rows expect an empty text.
        EXPECT_EQ(failure([&] { result = control.GetDefSetting(k, c.strDefault); }), c.error);
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeUsedFailsNamingTheFileOrFolder)
{
    // Saving fails in every case. With "readFails" false, reading and listing must succeed: there
    // is no settings file to trip over, so they find nothing and the default applies.
    struct Case
    {
        const char *name;
        std::function<QString(SettingsStoreTest &)> setUp; // the path the error must name
        qint32 error;
        bool readFails;
    };
    QList<Case> cases = {
        {"config folder below a plain file",
         [](SettingsStoreTest &t) {
             // The plain file takes the place of the config folder, and the config folder then
             // moves to "inner" below it, which cannot be created. The path returned is the new
             // one, so the error must name the inner folder and not the file in its way.
             QFile blocker(t.m_configHome);
             EXPECT_TRUE(blocker.open(QIODevice::WriteOnly));
             t.setConfigHome(t.m_configHome + QStringLiteral("/inner"));
             return t.m_configHome;
         },
         PathFileAccessError, false},
        {"settings file is a folder",
         [](SettingsStoreTest &t) {
             EXPECT_TRUE(QDir().mkpath(t.settingsFile()));
             return t.settingsFile();
         },
         PathFileAccessError, true},
        {"settings file with a broken section header",
         [](SettingsStoreTest &t) { return t.writeSettingsFile("[Startup\nPort=2\n"); },
         InvalidFileFormat, true},
        {"settings file with a line that is no setting",
         [](SettingsStoreTest &t) {
             return t.writeSettingsFile("[Startup]\nPort=2\nnot a setting\n");
         },
         InvalidFileFormat, true},
    };
    if (::geteuid() != 0) // the superuser writes into read-only folders
        cases.append({"read-only folder",
                      [](SettingsStoreTest &t) {
                          EXPECT_TRUE(QDir().mkpath(t.m_configHome));
                          // Mode 0500 lets the owner list and enter the folder but create nothing
                          // in it. The mode is set back to 0700 at the end of the round.
                          EXPECT_EQ(::chmod(QFile::encodeName(t.m_configHome).constData(), 0500),
                                    0);
                          return t.settingsFile();
                      },
                      PathFileAccessError, false});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, because the cases leave behind files and folders that would
        // get in the way of the next one.
        QTemporaryDir root;
        setConfigHome(root.filePath(QStringLiteral("config")));
        const QString named = c.setUp(*this);
        // Empty when the file is missing or is really a folder. The check at the end reads it the
        // same way, so one comparison serves the cases with a file and those without.
        const QByteArray before = [&] {
            QFile file(settingsFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // Every call fails alike, also after the first failure in this process.
        ctlVelorin control;
        QString key = QStringLiteral("Port");
        // Run in this order on purpose: the second save, with another key, comes after a failed
        // save and the reads, so a failure that left a lock or some half-read state behind would
        // show as a different error number.
        const QList<std::pair<std::function<void()>, qint32>> attempts = {
            {[&] { save(control, QStringLiteral("Port"), QStringLiteral("3")); }, c.error},
            {[&] { control.GetDefSetting(key); }, c.readFails ? c.error : 0},
            {[&] { SettingsStore().keys(QStringLiteral("Startup")); }, c.readFails ? c.error : 0},
            {[&] { save(control, QStringLiteral("Speed"), QStringLiteral("9600")); }, c.error},
        };
        for (const auto &[attempt, error] : attempts) {
            QString description;
            EXPECT_EQ(failure(attempt, &description), error);
            if (error != 0) {
                EXPECT_TRUE(description.contains(named)) << qPrintable(description);
            }
        }

        QFile after(settingsFile());
        EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), before)
            << "the file changed";
        ::chmod(QFile::encodeName(m_configHome).constData(), 0700);
    }
}

// What a test leaves at a path, to compare before and after: kind, owner, mode, link target
// and content (never read from a FIFO).
struct PathState
{
    // The defaults stand for a path that does not exist. Two such states are equal, so a
    // comparison also catches a file or folder that appears where there was none.
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    QString linkTarget;
    QByteArray content;
    bool operator==(const PathState &) const = default;

    static PathState of(const QString &path)
    {
        PathState state;
        struct stat info = {};
        // lstat looks at the link itself and not at its target, so mode and owner are those of the
        // link. A link replaced by a regular file of the same content would thus be noticed.
        state.exists = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
        if (!state.exists)
            return state;
        state.mode = info.st_mode;
        state.owner = info.st_uid;
        state.linkTarget = QFileInfo(path).symLinkTarget();
        // The type is checked before the file is opened, as opening a FIFO for reading waits for a
        // writer. For a link the content stays empty, so a test that cares about the target takes
        // a second state of the target's own path.
        QFile file(path);
        if (S_ISREG(info.st_mode) && file.open(QIODevice::ReadOnly))
            state.content = file.readAll();
        return state;
    }
};

// A user other than the one running the tests, for files and folders that are not ours.
constexpr uid_t kOtherUser = 65534; // nobody

// Changes the owner of the link itself if the path is a link, and leaves the group alone, which is
// what -1 means to lchown. It returns false when not permitted, so callers check for root first.
bool giveAway(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), kOtherUser, gid_t(-1)) == 0;
}

// The settings file and its lock file: a FIFO (which would block whoever opens it for reading),
// a folder, or (as root) a link to another user's file in place of either is refused with 75
// naming it and why, without waiting on it, and is left as it is.
TEST_F(SettingsStoreTest, ASpecialFileOrAnotherUsersFileInPlaceOfTheFileOrItsLockIsRefused)
{
    const bool superuser = ::geteuid() == 0;
    // "make" puts the odd thing at "path" and may use "spare", a folder outside the config folder,
    // for whatever else it needs. "why" is a piece of the reason the error must give.
    struct Kind
    {
        const char *name;
        bool needsRoot;
        std::function<void(const QString &path, const QString &spare)> make;
        QString why;
    };
    const Kind kinds[] = {
        {"FIFO", false,
         [](const QString &path, const QString &) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         QStringLiteral("a FIFO")},
        {"folder", false,
         [](const QString &path, const QString &) { ASSERT_TRUE(QDir().mkpath(path)); },
         QStringLiteral("a folder")},
        {"link to another user's file", true,
         [](const QString &path, const QString &spare) {
             QFile target(spare + QStringLiteral("/theirs"));
             ASSERT_TRUE(target.open(QIODevice::WriteOnly));
             target.write("[Startup]\nPort=9\n");
             target.close();
             ASSERT_TRUE(giveAway(target.fileName()));
             ASSERT_TRUE(QFile::link(target.fileName(), path));
         },
         QStringLiteral("belongs to user 65534")}, // a lock file may be no link at all
    };
    // Three kinds in two places make six rounds as root, and four for another user, who cannot
    // give a file away.
    for (const char *file : {"VIVODI.ini", "VIVODI.ini.lock"}) {
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(::testing::Message() << file << ": " << kind.name);
            if (kind.needsRoot && !superuser)
                continue;
            QTemporaryDir root;
            setConfigHome(root.filePath(QStringLiteral("config")));
            // When the lock file is the odd one, a good settings file is written first, so that
            // the reads below have something to find. In the other rounds its place must stay free
            // for "make".
            const bool lock = QLatin1String(file).endsWith(QLatin1String(".lock"));
            if (lock)
                writeSettingsFile("[Startup]\nPort=2\n");
            ASSERT_TRUE(QDir().mkpath(m_configHome));
            const QString path = m_configHome + QLatin1Char('/') + QLatin1String(file);
            kind.make(path, root.path());
            const PathState refusedBefore = PathState::of(path);
            const PathState settingsBefore = PathState::of(settingsFile());

            QString description;
            EXPECT_EQ(failure(
                          [] {
                              SettingsStore().save(QStringLiteral("Startup"),
                                                   QStringLiteral("Port"), QStringLiteral("3"));
                          },
                          &description),
                      PathFileAccessError);
            // A link in place of the lock file is refused for being a link, whatever it points to,
            // so the owner of the target does not come up in the error.
            const QString why =
                lock && kind.needsRoot ? QStringLiteral("a symbolic link") : kind.why;
            EXPECT_TRUE(description.contains(path) && description.contains(why))
                << qPrintable(description);
            // Reading takes no lock: with a bad lock file the settings still read.
            std::optional<QString> loaded;
            QStringList keys;
            EXPECT_EQ(failure(
                          [&] {
                              loaded = SettingsStore().load(QStringLiteral("Startup"),
                                                            QStringLiteral("Port"));
                          },
                          &description),
                      lock ? 0 : PathFileAccessError);
            EXPECT_EQ(failure([&] { keys = SettingsStore().keys(QStringLiteral("Startup")); },
                              &description),
                      lock ? 0 : PathFileAccessError);
            if (lock) {
                EXPECT_EQ(loaded, QStringLiteral("2"));
                EXPECT_EQ(keys, QStringList{QStringLiteral("Port")});
            } else {
                // Each failing call replaces the description, so the text checked here is the one
                // from keys(), the last to fail.
                EXPECT_TRUE(description.contains(path) && description.contains(kind.why))
                    << qPrintable(description);
            }
            EXPECT_TRUE(PathState::of(path) == refusedBefore) << "the refused file changed";
            EXPECT_TRUE(PathState::of(settingsFile()) == settingsBefore)
                << "the settings file changed";
        }
    }
}

// A settings file kept as a symbolic link (as dotfile managers keep it) is the user's file: it
// is read and written through the link, which stays. A link is followed only when it is yours,
// to a regular file of yours in a folder of yours; anything else is refused (75, naming the
// file and why) and left as it is.
TEST_F(SettingsStoreTest, ALinkIsFollowedOnlyToARegularFileOfYoursInAFolderOfYours)
{
    const bool superuser = ::geteuid() == 0;
    // Saving and reading must end with the same error in each case. "needsRoot" marks the cases
    // that give something to another user.
    struct Case
    {
        const char *name;
        bool needsRoot;
        // Makes the link (or the thing) at file; returns the path to watch (the target).
        std::function<QString(const QString &file, const QString &folder)> make;
        qint32 error; // of saving and reading: 0, 75 or 321
        QString why;  // in the description of the error
    };
    // A link (relative, as stow makes them) to a file of the given content in dotfiles/.
    auto linkToFile = [](const QByteArray &content,
                         std::function<bool(const QString &, const QString &)> spoil = {}) {
        // Captures by value, as the returned function runs long after the parameters of linkToFile
        // are gone. "spoil" is called last, once file and link exist, and can change the owner of
        // either.
        return [=](const QString &file, const QString &folder) {
            EXPECT_TRUE(QDir(folder).mkdir(QStringLiteral("dotfiles")));
            const QString target = folder + QStringLiteral("/dotfiles/VIVODI.ini");
            QFile out(target);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(content);
            out.close();
            // Starts out readable to others, so that the 0600 expected after a save is a change
            // the store made.
            EXPECT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
            // A relative target counts from the folder of the link, not from the working folder:
            // "../dotfiles/VIVODI.ini" in root/config leads to root/dotfiles/VIVODI.ini.
            EXPECT_TRUE(QFile::link(QStringLiteral("../dotfiles/VIVODI.ini"), file));
            if (spoil) {
                EXPECT_TRUE(spoil(file, target));
            }
            return target;
        };
    };
    const QByteArray ini = "[Startup]\nPort=2\n";
    const Case cases[] = {
        {"link of yours to a file of yours", false, linkToFile(ini), 0, QString()},
        {"link of yours to a file of yours in another form", false, linkToFile("not a setting\n"),
         InvalidFileFormat, QStringLiteral("not in INI form")},
        {"link to another user's file", true,
         linkToFile(ini, [](const QString &, const QString &target) { return giveAway(target); }),
         PathFileAccessError, QStringLiteral("which belongs to user 65534, not to you")},
        {"link to a file of yours in another user's folder", true,
         linkToFile(ini,
                    [](const QString &, const QString &target) {
                        // Gives away the folder dotfiles and not the file in it, so the file is
                        // still ours and the folder alone must lead to the refusal.
                        return giveAway(QFileInfo(target).path());
                    }),
         PathFileAccessError, QStringLiteral("belongs to user 65534, not to you")},
        {"link of another user to a file of yours", true,
         linkToFile(ini, [](const QString &file, const QString &) { return giveAway(file); }),
         PathFileAccessError, QStringLiteral("symbolic link that belongs to user 65534")},
        {"link to a FIFO", false,
         [](const QString &file, const QString &folder) {
             const QString target = folder + QStringLiteral("/fifo");
             EXPECT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
             EXPECT_TRUE(QFile::link(target, file));
             return target;
         },
         PathFileAccessError, QStringLiteral("symbolic link to a FIFO")},
        {"link to a missing file", false,
         [](const QString &file, const QString &folder) {
             const QString target = folder + QStringLiteral("/missing.ini");
             EXPECT_TRUE(QFile::link(target, file));
             return target;
         },
         PathFileAccessError, QStringLiteral("symbolic link to a missing file")},
        {"FIFO", false,
         [](const QString &file, const QString &) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
             return file;
         },
         PathFileAccessError, QStringLiteral("it is a FIFO, not a regular file")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !superuser)
            continue;
        QTemporaryDir root;
        setConfigHome(root.filePath(QStringLiteral("config")));
        ASSERT_TRUE(QDir().mkpath(m_configHome));
        const QString watched = c.make(settingsFile(), root.path());
        // Two states, because the state of a link does not include the content of its target. In
        // the plain FIFO case both are of the same path.
        const PathState linkBefore = PathState::of(settingsFile());
        const PathState targetBefore = PathState::of(watched);

        ctlVelorin control;
        QString key = QStringLiteral("Port"), loaded, description;
        EXPECT_EQ(failure([&] { loaded = control.GetDefSetting(key); }, &description), c.error);
        if (c.error == 0) {
            EXPECT_EQ(loaded, QStringLiteral("2"));
        } else {
            EXPECT_TRUE(description.contains(settingsFile()) && description.contains(c.why))
                << qPrintable(description);
        }
        EXPECT_EQ(failure([&] { save(control, QStringLiteral("Speed"), QStringLiteral("9600")); },
                          &description),
                  c.error);
        if (c.error != 0) {
            EXPECT_TRUE(description.contains(settingsFile()) && description.contains(c.why))
                << qPrintable(description);
            EXPECT_TRUE(PathState::of(settingsFile()) == linkBefore) << "the link changed";
            // A file of yours is made private even when it then proves not to be in INI form.
            EXPECT_EQ(PathState::of(watched).content, targetBefore.content) << "the target changed";
            // On a refusal with 75 not even the mode of the target may change, so here the whole
            // state is compared and not just the content.
            if (c.error == PathFileAccessError) {
                EXPECT_TRUE(PathState::of(watched) == targetBefore) << "the target changed";
            }
            continue;
        }
        // Written through the link: the link stays as it was, the target holds both settings
        // and is private now.
        EXPECT_TRUE(PathState::of(settingsFile()) == linkBefore) << "the link changed";
        EXPECT_EQ(mode(watched), 0600);
        QString speed = QStringLiteral("Speed");
        // A new control reads the value back through the link; the check of the target's bytes
        // below shows that it was stored there and not in some other file.
        EXPECT_EQ(ctlVelorin().GetDefSetting(speed), QStringLiteral("9600"));
        EXPECT_EQ(SettingsStore().keys(QStringLiteral("Startup")), (QStringList{"Port", "Speed"}));
        QFile target(watched);
        ASSERT_TRUE(target.open(QIODevice::ReadOnly));
        EXPECT_TRUE(target.readAll().contains("Speed=9600"));
    }
}

// Root running with a user's HOME must not leave the user files and folders that are root's:
// nothing is created or replaced in a folder of another user, nor a file of theirs replaced.
// What is there may still be read.
TEST_F(SettingsStoreTest, AnotherUsersFolderOrFileIsNeverWrittenButMayBeRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only the superuser can give a folder to another user";
    // "named" is the path the error must mention and "readable" tells whether a setting is there
    // to be read. In the second case the config folder does not exist, so a load finds nothing and
    // must not fail either.
    struct Case
    {
        const char *name;
        std::function<void(SettingsStoreTest &, const QString &home)> make;
        QString named; // relative to home
        bool readable;
    };
    const Case cases[] = {
        {"config folder of another user",
         [](SettingsStoreTest &t, const QString &) {
             t.writeSettingsFile("[Startup]\nPort=2\n");
             ASSERT_TRUE(giveAway(t.m_configHome));
         },
         QStringLiteral("config"), true},
        {"missing config folder in another user's home",
         [](SettingsStoreTest &, const QString &home) { ASSERT_TRUE(giveAway(home)); },
         QStringLiteral("config"), false},
        {"settings file of another user",
         [](SettingsStoreTest &t, const QString &) {
             t.writeSettingsFile("[Startup]\nPort=2\n");
             ASSERT_TRUE(giveAway(t.settingsFile()));
         },
         QStringLiteral("config/VIVODI.ini"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        // The home is a folder inside the temporary root, so a case can give it away while the
        // root stays ours.
        const QString home = root.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home));
        setConfigHome(home + QStringLiteral("/config"));
        c.make(*this, home);
        // For the missing config folder this is the state of a path that does not exist, and the
        // comparison after the save then shows that no folder was created in the other user's
        // home.
        const PathState folderBefore = PathState::of(m_configHome);
        const PathState fileBefore = PathState::of(settingsFile());

        QString description;
        EXPECT_EQ(failure(
                      [] {
                          SettingsStore().save(QStringLiteral("Startup"), QStringLiteral("Port"),
                                               QStringLiteral("3"));
                      },
                      &description),
                  PathFileAccessError);
        EXPECT_TRUE(
            description.contains(home + QLatin1Char('/') + c.named)
            && description.contains(QStringLiteral("belongs to user 65534, not to you (user 0)")))
            << qPrintable(description);
        EXPECT_TRUE(PathState::of(m_configHome) == folderBefore) << "the folder changed";
        EXPECT_TRUE(PathState::of(settingsFile()) == fileBefore) << "the file changed";
        EXPECT_EQ(SettingsStore().load(QStringLiteral("Startup"), QStringLiteral("Port")),
                  c.readable ? std::optional<QString>(QStringLiteral("2")) : std::nullopt);
    }
}

TEST_F(SettingsStoreTest, FoldersItCreatesArePrivateWhateverTheUmask)
{
    // The last mask takes write permission even from the owner: 0700 less 0277 leaves 0500, and
    // 0600 leaves 0400. Relying on the mode passed at creation would then give wrong modes, and a
    // user other than root could not create the inner folder inside the outer one.
    for (const mode_t mask : {mode_t(0002), mode_t(0022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        QTemporaryDir root;
        // Two levels are missing, home and .config in it, so that the folder in between is checked
        // as well as the last one.
        setConfigHome(root.filePath(QStringLiteral("home/.config")));
        // The umask belongs to the whole process, so it is put back before anything is checked. A
        // RuntimeError from the save does not skip that, as failure() catches it and leaves its
        // text in "failed", which stays empty on success.
        const mode_t saved = ::umask(mask);
        QString failed;
        failure(
            [] {
                SettingsStore().save(QStringLiteral("Startup"), QStringLiteral("Port"),
                                     QStringLiteral("3"));
            },
            &failed);
        ::umask(saved);
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed);
        EXPECT_EQ(mode(root.filePath(QStringLiteral("home"))), 0700);
        EXPECT_EQ(mode(m_configHome), 0700);
        EXPECT_EQ(mode(settingsFile()), 0600);
    }
}

// A program started without HOME (a service, a cron job) finds the user's home as the password
// database has it, not the root folder ("//.config").
TEST(SettingsStoreFile, WithoutAnAbsoluteHomeTheHomeIsThePasswordDatabases)
{
    const struct passwd *entry = ::getpwuid(::geteuid());
    ASSERT_TRUE(entry && entry->pw_dir);
    // Copied into a string of our own at once: getpwuid returns a pointer to storage that a later
    // call may overwrite, and the store may make such a call. cleanPath removes a trailing slash,
    // which would otherwise double the one before .config.
    const QString home = QDir::cleanPath(QFile::decodeName(entry->pw_dir));
    ScopedEnvironment environment;
    environment.unset("XDG_CONFIG_HOME");
    // The null pointer stands for HOME not being set at all; an empty and a relative value must
    // lead to the same result.
    for (const char *value : {static_cast<const char *>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        value ? environment.set("HOME", value) : environment.unset("HOME");
        EXPECT_EQ(SettingsStore().fileName(), home + QStringLiteral("/.config/VIVODI.ini"));
    }
}

// QSettings reads a hand-written "50%off" as the name 50%off, where the store writes the key
// as "50%2525off": what the listing shows must read back, and saving it keeps it once.
TEST_F(SettingsStoreTest, AHandEditedKeyWithAPercentThatStartsNoEscapeIsListedAndReadAlike)
{
    // None of these percent signs is followed by two hex digits, so none starts an escape. In the
    // store's own spelling the sign is escaped twice: % becomes %25, and the % of that becomes %25
    // again, which gives %2525.
    writeSettingsFile("[Startup]\n50%off=half\n100%=full\na%zz=odd\n%=alone\nPort=2\n");
    const QStringList listed = SettingsStore().keys(QStringLiteral("Startup"));
    // Sorted by character code: the percent sign comes before digits, digits before capitals, and
    // capitals before small letters.
    EXPECT_EQ(listed, (QStringList{"%", "100%", "50%off", "Port", "a%zz"}));
    const QHash<QString, QString> values = {
        {"%", "alone"}, {"100%", "full"}, {"50%off", "half"}, {"Port", "2"}, {"a%zz", "odd"}};
    for (const QString &key : listed)
        EXPECT_EQ(SettingsStore().load(QStringLiteral("Startup"), key), values.value(key))
            << qPrintable(key);

    SettingsStore().save(QStringLiteral("Startup"), QStringLiteral("50%off"),
                         QStringLiteral("changed"));
    // The same list as before the save: had the new value gone in under the store's spelling
    // beside the hand-written one, the key would be there twice.
    EXPECT_EQ(SettingsStore().keys(QStringLiteral("Startup")), listed);
    // QSettings rewrites the other hand-written names in its own escaping ("a%25zz"); they
    // still read back as listed.
    for (const QString &key : listed)
        EXPECT_EQ(SettingsStore().load(QStringLiteral("Startup"), key),
                  key == QLatin1String("50%off") ? QStringLiteral("changed") : values.value(key))
            << qPrintable(key);
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The old value must be gone from the bytes of the file, not just hidden behind the new one.
    EXPECT_FALSE(text.contains("half")) << text.toStdString();
}

TEST_F(SettingsStoreTest, RemoveTakesAKeyAwayInEverySpellingAndLeavesTheRest)
{
    writeSettingsFile("[Startup]\n50%off=hand\nPort=2\nTheme=dark\n[Other]\nPort=9\n");
    // One store object serves the whole test, so each call must see what the earlier calls, and
    // the deletion of the file below, did to the settings.
    SettingsStore store;
    const QString startup = QStringLiteral("Startup");
    store.save(startup, QStringLiteral("a/b"), QStringLiteral("slash"));
    // The rows run in order on the same file and build on each other: "Port" is removed once, so
    // the second attempt finds nothing and returns false. "50%off" is there in its hand-written
    // form and "a/b" in the store's own, and one call must find either.
    const struct
    {
        const char *key;
        bool removed;
    } rows[] = {{"Port", true},   {"Port", false}, {"port", false},
                {"50%off", true}, {"a/b", true},   {"absent", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(store.remove(startup, QLatin1String(row.key)), row.removed);
        // Holds in each row, whether the key was just removed or was not there to begin with.
        EXPECT_EQ(store.load(startup, QLatin1String(row.key)), std::nullopt);
    }
    // Of the four keys in the section three are removed, so Theme alone is left. The Port of the
    // other section must stay, although its name is the same as that of a removed key.
    EXPECT_EQ(store.keys(startup), QStringList{QStringLiteral("Theme")});
    EXPECT_EQ(store.load(QStringLiteral("Other"), QStringLiteral("Port")), QStringLiteral("9"));
    // An empty key is an error here too, unlike a key that is merely absent, for which the answer
    // is false.
    EXPECT_THROW(store.remove(startup, QString()), RuntimeError);

    // Without a file there is nothing to remove, and no file is made.
    QFile::remove(settingsFile());
    EXPECT_FALSE(store.remove(startup, QStringLiteral("Theme")));
    EXPECT_FALSE(QFile::exists(settingsFile()));
}

} // namespace
