#include <support/scoped_environment.h>

#include <velorin/automation.h>
#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>
#include <velorin/settings_store.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <iostream>
#include <iterator>
#include <list>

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
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const QJsonObject request = QJsonDocument::fromJson(QByteArray::fromStdString(input)).object();
    QJsonObject result;
    try {
        ctlVelorin control;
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
    QFile out(request.value(QStringLiteral("result")).toString());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(result).toJson());
}

class SettingsStoreTest : public ::testing::Test
{
public:
    void SetUp() override { setConfigHome(m_root.filePath(QStringLiteral("config"))); }

    void setConfigHome(const QString &folder)
    {
        m_configHome = folder;
        m_environment.set("XDG_CONFIG_HOME", folder);
    }

    QString settingsFile() const { return m_configHome + QStringLiteral("/VIVODI.ini"); }

    QString writeSettingsFile(const QByteArray &content) const
    {
        EXPECT_TRUE(QDir().mkpath(m_configHome));
        QFile file(settingsFile());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return settingsFile();
    }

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
        std::list<QProcess> children;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            QProcess &child = children.emplace_back();
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=SettingsChild.DISABLED_Serve"),
                         QStringLiteral("--gtest_also_run_disabled_tests")});
            EXPECT_TRUE(child.waitForStarted()) << qPrintable(child.errorString());
        }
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
            child.closeWriteChannel();
            ++i;
        }
        QList<QJsonObject> results;
        i = 0;
        for (QProcess &child : children) {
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

    static int mode(const QString &path)
    {
        struct stat info = {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    QString m_configHome;

private:
    QString resultFile(qsizetype i) const { return m_root.filePath(QStringLiteral("result%1.json").arg(i)); }

    QTemporaryDir m_root;
    ScopedEnvironment m_environment;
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
    EXPECT_EQ(loadedEntries(runChildren({{{}, keysOf(entries)}}).at(0)), entries);

    // Everything went into the one file, in its one section.
    QStringList files;
    for (QDirIterator it(m_configHome, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        files.append(QDir(m_configHome).relativeFilePath(it.next()));
    EXPECT_EQ(files, QStringList{QStringLiteral("VIVODI.ini")});
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^\\["))), QStringList{QStringLiteral("[Startup]")});
    EXPECT_EQ(lines.size(), entries.size() + 1);
    // Listed as saved, one key each, however the file spells them.
    QStringList saved = keysOf(entries);
    saved.sort();
    EXPECT_EQ(SettingsStore().keys(QStringLiteral("Startup")), saved);

    // And the other way: what another process saves, a new control here reads at once.
    Entries changed;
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
    Entries first, second;
    for (int i = 0; i < 200; ++i) {
        first.append({QStringLiteral("first %1").arg(i), QStringLiteral("value %1 of the first").arg(i)});
        second.append({QStringLiteral("second/%1").arg(i), QStringLiteral("value %1 of the second").arg(i)});
    }
    runChildren({{first, {}}, {second, {}}});

    ctlVelorin reader;
    for (const Entries *entries : {&first, &second}) {
        for (const auto &[key, value] : *entries) {
            QString k = key;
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
    ASSERT_EQ(::chmod(QFile::encodeName(m_configHome).constData(), 0755), 0);
    writeSettingsFile("[Startup]\nPort=2\n");
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0644), 0);
    EXPECT_TRUE(save(control, QStringLiteral("Speed"), QStringLiteral("9600")));
    EXPECT_EQ(mode(settingsFile()), 0600);
    EXPECT_EQ(mode(m_configHome), 0755);
    QString port = QStringLiteral("Port");
    EXPECT_EQ(control.GetDefSetting(port), QStringLiteral("2"));
}

TEST_F(SettingsStoreTest, RejectedArgumentsFailWithFiveAndWriteNothing)
{
    const QList<std::pair<QString, QString>> cases = {
        {QString(), QStringLiteral("3")},
        {QStringLiteral("Port"), QString(QChar(0xDC00))}, // the file could not give it back
    };
    ctlVelorin control;
    for (const auto &entry : cases) {
        // Named copies, not structured bindings: a lambda may capture only the former.
        const QString &key = entry.first, &setting = entry.second;
        QString description;
        EXPECT_EQ(failure([&] { save(control, key, setting); }, &description), InvalidProcedureCall);
        if (key.isEmpty()) {
            EXPECT_EQ(description, QStringLiteral("Invalid procedure call or argument"));
        }
        EXPECT_FALSE(QFileInfo::exists(m_configHome)) << "something was written";
    }
    QString empty;
    EXPECT_EQ(failure([&] { control.GetDefSetting(empty, QStringLiteral("x")); }), InvalidProcedureCall);
}

TEST_F(SettingsStoreTest, GetDefSettingFallsBackToTheDefaultAsText)
{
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
        const QString key = QStringLiteral("Port %1").arg(i);
        if (c.stored)
            save(control, key, *c.stored);
        QString result, k = key;
        EXPECT_EQ(failure([&] { result = control.GetDefSetting(k, c.strDefault); }), c.error);
        EXPECT_EQ(result, c.expected);
    }
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeUsedFailsNamingTheFileOrFolder)
{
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
         [](SettingsStoreTest &t) { return t.writeSettingsFile("[Startup]\nPort=2\nnot a setting\n"); },
         InvalidFileFormat, true},
    };
    if (::geteuid() != 0) // the superuser writes into read-only folders
        cases.append({"read-only folder",
                      [](SettingsStoreTest &t) {
                          EXPECT_TRUE(QDir().mkpath(t.m_configHome));
                          EXPECT_EQ(::chmod(QFile::encodeName(t.m_configHome).constData(), 0500), 0);
                          return t.settingsFile();
                      },
                      PathFileAccessError, false});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        setConfigHome(root.filePath(QStringLiteral("config")));
        const QString named = c.setUp(*this);
        const QByteArray before = [&] {
            QFile file(settingsFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        // Every call fails alike, also after the first failure in this process.
        ctlVelorin control;
        QString key = QStringLiteral("Port");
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
        EXPECT_EQ(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), before) << "the file changed";
        ::chmod(QFile::encodeName(m_configHome).constData(), 0700);
    }
}

TEST_F(SettingsStoreTest, ALinkOrASpecialFileInPlaceOfTheFileIsLeftAlone)
{
    struct Case
    {
        const char *name;
        std::function<QString(const QString &settingsFile, const QString &folder)> make; // a file to watch
    };
    // A link to a file of the given content, readable by others (0644).
    auto linkToFile = [](const char *name, const QByteArray &content) {
        return [=](const QString &file, const QString &folder) {
            const QString target = folder + QLatin1Char('/') + QLatin1String(name);
            QFile out(target);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(content);
            out.close();
            EXPECT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
            EXPECT_TRUE(QFile::link(target, file));
            return target;
        };
    };
    const Case cases[] = {
        {"link to a file in INI form", linkToFile("elsewhere.ini", "[Startup]\nPort=2\n")},
        {"link to a file in another form", linkToFile("notes.txt", "not a setting\n")},
        {"link to a missing file",
         [](const QString &file, const QString &folder) {
             const QString target = folder + QStringLiteral("/missing.ini");
             EXPECT_TRUE(QFile::link(target, file));
             return target;
         }},
        {"FIFO",
         [](const QString &file, const QString &) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
             return file;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        setConfigHome(root.filePath(QStringLiteral("config")));
        ASSERT_TRUE(QDir().mkpath(m_configHome));
        const QString watched = c.make(settingsFile(), root.path());
        struct stat before = {};
        const bool existed = ::stat(QFile::encodeName(watched).constData(), &before) == 0;
        const QByteArray contentBefore = [&] {
            QFile file(watched);
            return existed && !S_ISFIFO(before.st_mode) && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                         : QByteArray();
        }();

        ctlVelorin control;
        QString key = QStringLiteral("Port");
        QString description;
        EXPECT_EQ(failure([&] { save(control, key, QStringLiteral("3")); }, &description), PathFileAccessError);
        EXPECT_TRUE(description.contains(settingsFile())) << qPrintable(description);
        EXPECT_EQ(failure([&] { control.GetDefSetting(key); }, &description), PathFileAccessError);
        EXPECT_TRUE(description.contains(settingsFile())) << qPrintable(description);

        struct stat after = {};
        ASSERT_EQ(::stat(QFile::encodeName(watched).constData(), &after) == 0, existed) << "created through the link";
        if (!existed)
            continue;
        EXPECT_EQ(after.st_mode, before.st_mode) << "the mode changed";
        QFile file(watched);
        if (!S_ISFIFO(after.st_mode)) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), contentBefore) << "the file changed";
        }
    }
}

} // namespace
