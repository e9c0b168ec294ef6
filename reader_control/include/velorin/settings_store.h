#pragma once

#include <velorin/velorin_global.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace velorin {

// The per-user settings store: texts under (application, section, key), kept in one INI file
// per application in the user's XDG config folder. Keys are kept exactly as given: "/" and "\"
// make no groups, and no key changes which file is written. Every call reads or writes the file
// directly; nothing is cached, so what one process saves another reads at once. Concurrent
// writers of different keys lose nothing: each write merges under the file's lock.
class VELORIN_EXPORT SettingsStore
{
public:
    // The section the control's GetDefSetting and SaveDefSetting keep their keys in.
    static QString controlSection() { return QStringLiteral("Startup"); }

    // The store's file: <XDG config folder>/<application>.ini, private to the user.
    explicit SettingsStore(const QString &application = QStringLiteral("VIVODI"));

    // <config folder>/<application>.ini: $XDG_CONFIG_HOME when it is an absolute path (a
    // relative one is ignored), else ~/.config.
    QString fileName() const;

    // Stores value under key, replacing any earlier one. Creates the folders (0700 whatever the
    // umask) and the file (0600) when missing, and makes an existing file 0600 before writing.
    // A link of yours to a regular file of yours in a folder of yours is followed: the target is
    // written and the link stays.
    // Raises 5 for an empty key or a value with an unpaired UTF-16 surrogate, writing nothing;
    // 75 naming the folder or file and the reason when it cannot write, also (leaving it
    // untouched) when the file or its lock file is no regular file (a FIFO, a device, a folder),
    // when the file is a link other than the one above, and when the folder or the file belongs
    // to another user; 321 naming the file when the file is not in INI form.
    void save(const QString &section, const QString &key, const QString &value);

    // The stored text, or nothing when none is stored (also when the file does not exist). A key
    // written into the file by hand, with a "%" that starts no escape, is found as keys() lists it.
    // Raises 5 for an empty key; 75 naming the file when it cannot be read, also when it is no
    // regular file or a link other than one of yours to a regular file of yours; 321 when it is
    // not in INI form.
    std::optional<QString> load(const QString &section, const QString &key) const;

    // Removes key from section: true when it was stored (also as a hand-written entry), false
    // when it was not (nothing is written then). Raises 5, 75 and 321 as save() does.
    bool remove(const QString &section, const QString &key);

    // Every key stored in section, exactly as it was saved (or as written by hand), in ascending
    // order; none when the file does not exist. Raises 75 and 321 as load() does.
    QStringList keys(const QString &section) const;

private:
    QString m_application;
};

} // namespace velorin
