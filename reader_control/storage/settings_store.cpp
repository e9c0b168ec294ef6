// The per-user settings store, an INI file in the user's XDG config folder written by QSettings.
#include "platform/user_paths_p.h"
#include "storage/settings_store_p.h"

#include <velorin/runtime_error.h>
#include <velorin/settings_store.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace velorin {

namespace {

// QSettings reads "/" and "\" in a key as group separators and folds repeated ones, so two keys
// could share an entry. Escaping both, and "%" itself, keeps keys apart; QSettings then escapes
// the result once more in the file (see docs/settings.md).
QString encodedName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        switch (c.unicode()) {
        case u'%': out += QLatin1String("%25"); break;
        case u'/': out += QLatin1String("%2F"); break;
        case u'\\': out += QLatin1String("%5C"); break;
        default: out += c;
        }
    }
    return out;
}

// The way back: only the three escapes above, as written, are undone. A "%" that starts none
// of them came from a hand-edited file and stays as it is: such a name is no encoded key (every
// "%" of one starts an escape), so lookups find it by its decoded name (see storedName).
QString decodedName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QStringView escape = QStringView(name).mid(i, 3);
        if (escape == QLatin1String("%25"))
            out += QLatin1Char('%');
        else if (escape == QLatin1String("%2F"))
            out += QLatin1Char('/');
        else if (escape == QLatin1String("%5C"))
            out += QLatin1Char('\\');
        else {
            out += name.at(i);
            continue;
        }
        i += 2;
    }
    return out;
}

// QSettings keeps each file it has parsed for the whole process and parses it again only when its
// size or time changes, and only a parse reports a format error. Without this record a malformed
// file would fail once and then be read, and rewritten, as if nothing were wrong.
class MalformedFiles
{
public:
    void add(const QString &file)
    {
        const QMutexLocker lock(&m_mutex);
        m_files.insert(file, fileState(file));
    }

    bool contains(const QString &file)
    {
        const QMutexLocker lock(&m_mutex);
        const auto it = m_files.constFind(file);
        if (it == m_files.cend())
            return false;
        if (*it == fileState(file))
            return true;
        m_files.erase(it); // changed since: let QSettings judge it afresh
        return false;
    }

private:
    QMutex m_mutex;
    QHash<QString, FileState> m_files;
};

MalformedFiles &malformedFiles()
{
    static MalformedFiles files;
    return files;
}

[[noreturn]] void raiseMalformed(const QString &file, const QString &consequence)
{
    raiseError(
        InvalidFileFormat,
        QStringLiteral("The settings file %1 is not in INI form; %2").arg(file, consequence));
}

const QString kLeftAsItIs = QStringLiteral("it is left as it is");

enum class Stage { Reading, Writing, Written };

void checkStatus(const QSettings &settings, const QString &file, Stage stage)
{
    switch (settings.status()) {
    case QSettings::NoError: return;
    case QSettings::AccessError:
        raiseError(
            PathFileAccessError,
            QStringLiteral("Cannot %1 the settings file %2: %3")
                .arg(stage == Stage::Reading ? QStringLiteral("read") : QStringLiteral("write"),
                     file, accessReason(file)));
    case QSettings::FormatError:
        if (stage == Stage::Written) // another program wrote it badly while this one saved
            raiseMalformed(file,
                           QStringLiteral("the lines that could not be read were dropped "
                                          "when the setting was saved"));
        malformedFiles().add(file);
        raiseMalformed(file, kLeftAsItIs);
    }
    raiseError(PathFileAccessError, QStringLiteral("Cannot use the settings file %1").arg(file));
}

// QSettings parses the sections of a file only when they are first used, and reports a line it
// cannot read only then; a write would drop such a line. Parsing all of it first lets a bad file
// fail before anything is written.
void openWhole(QSettings &settings, const QString &file, Stage stage)
{
    if (malformedFiles().contains(file))
        raiseMalformed(file, kLeftAsItIs);
    settings.allKeys();
    checkStatus(settings, file, stage);
}

void checkKey(const QString &key)
{
    if (key.isEmpty())
        raiseError(InvalidProcedureCall);
}

// The entry that holds key in the settings' current group: the encoded name this store writes,
// else a name that decodes to key. A person editing the file writes "50%off=1" with one level
// of escaping where the store writes "50%2525off"; QSettings reads that line as "50%off",
// which the listing shows as the key "50%off", so reading that key must find it.
std::optional<QString> storedName(const QSettings &settings, const QString &key)
{
    const QString encoded = encodedName(key);
    if (settings.contains(encoded))
        return encoded;
    const QStringList names = settings.childKeys();
    for (const QString &name : names) {
        if (decodedName(name) == key)
            return name;
    }
    return std::nullopt;
}

// A value written by this store reads back as one text; a list only appears where a person
// edited the file and wrote commas without quotes.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

} // namespace

SettingsStore::SettingsStore(const QString &application) : m_application(application) { }

QString SettingsStore::fileName() const
{
    return userPaths::configFolder() + QLatin1Char('/') + m_application + QLatin1String(".ini");
}

void SettingsStore::save(const QString &section, const QString &key, const QString &value)
{
    checkKey(key);
    // UTF-8 in the file cannot carry a lone surrogate; refusing beats saving a different text.
    if (!value.isValidUtf16())
        raiseError(InvalidProcedureCall,
                   QStringLiteral("The setting holds an unpaired UTF-16 surrogate, which the "
                                  "settings file cannot keep"));
    const QString file = fileName();
    ensureFolderFor(file);
    ensurePrivateFile(file);

    // A fresh QSettings per call: it reads the file as it stands now, and sync() merges this
    // key into whatever other processes wrote meanwhile, under the file's lock.
    QSettings settings(file, QSettings::IniFormat);
    openWhole(settings, file, Stage::Writing);
    settings.beginGroup(encodedName(section));
    // A hand-written entry of the same key gives way, so the file holds the key once.
    const QString name = encodedName(key);
    const QStringList names = settings.childKeys();
    for (const QString &other : names) {
        if (other != name && decodedName(other) == key)
            settings.remove(other);
    }
    settings.setValue(name, value);
    settings.endGroup();
    settings.sync();
    checkStatus(settings, file, Stage::Written);
}

bool SettingsStore::remove(const QString &section, const QString &key)
{
    checkKey(key);
    const QString file = fileName();
    if (!readableFileExists(file))
        return false;
    ensurePrivateFile(file);
    QSettings settings(file, QSettings::IniFormat);
    openWhole(settings, file, Stage::Writing);
    settings.beginGroup(encodedName(section));
    bool removed = false;
    // Every spelling of the key goes: the store's own and a hand-written one.
    while (const std::optional<QString> name = storedName(settings, key)) {
        settings.remove(*name);
        removed = true;
    }
    settings.endGroup();
    if (!removed)
        return false;
    settings.sync();
    checkStatus(settings, file, Stage::Written);
    return true;
}

std::optional<QString> SettingsStore::load(const QString &section, const QString &key) const
{
    checkKey(key);
    const QString file = fileName();
    if (!readableFileExists(file))
        return std::nullopt;
    QSettings settings(file, QSettings::IniFormat);
    openWhole(settings, file, Stage::Reading);
    settings.beginGroup(encodedName(section));
    const std::optional<QString> name = storedName(settings, key);
    if (!name)
        return std::nullopt;
    return textOf(settings.value(*name));
}

QStringList SettingsStore::keys(const QString &section) const
{
    const QString file = fileName();
    if (!readableFileExists(file))
        return {};
    QSettings settings(file, QSettings::IniFormat);
    openWhole(settings, file, Stage::Reading);
    settings.beginGroup(encodedName(section));
    QStringList keys;
    const QStringList names = settings.childKeys();
    for (const QString &name : names)
        keys.append(decodedName(name));
    keys.sort();
    // A hand-written name and the store's own may hold one key; it is read (and listed) once.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

} // namespace velorin
