#pragma once

#include <velorin/velorin_global.h>

#include <QString>

#include <optional>

namespace velorin {

// The per-user settings store: texts under (application, section, key). Keys are kept exactly
// as given. Every call reads or writes the file directly; nothing is cached.
class VELORIN_EXPORT SettingsStore
{
public:
    // The store's file: <XDG config folder>/<application>.ini, private to the user.
    explicit SettingsStore(const QString &application = QStringLiteral("VIVODI"));

    QString fileName() const;

    // Raises 5 for an empty key; raises with the file and OS reason when it cannot write.
    void save(const QString &section, const QString &key, const QString &value);
    // The stored text, or nothing when none is stored.
    std::optional<QString> load(const QString &section, const QString &key) const;

private:
    QString m_application;
};

} // namespace velorin
