// Per-user settings store. (placeholder until persistence lands)
#include <velorin/runtime_error.h>
#include <velorin/settings_store.h>

namespace velorin {

SettingsStore::SettingsStore(const QString &application) : m_application(application) { }
QString SettingsStore::fileName() const { return QString(); }
// Raises on every call and keeps nothing.
void SettingsStore::save(const QString &, const QString &, const QString &) { raiseError(InvalidProcedureCall, QStringLiteral("settings are not available in this build yet")); }
// Gives none for every section and key without raising, so callers take the same path as for a
// setting that was never saved.
std::optional<QString> SettingsStore::load(const QString &, const QString &) const { return std::nullopt; }

} // namespace velorin
