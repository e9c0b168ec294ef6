/*
 * Changes environment variables and restores them on destruction. Both setters and unset go
 * through remember before touching a variable, so m_saved holds the value from before the first
 * change.
 */
#include <support/scoped_environment.h>

#include <QFile>

#include <algorithm>

namespace velorin::testing {

ScopedEnvironment::~ScopedEnvironment()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
}

void ScopedEnvironment::set(const char *name, const QByteArray &value)
{
    remember(name);
    qputenv(name, value);
}

void ScopedEnvironment::set(const char *name, const QString &value)
{
    set(name, QFile::encodeName(value));
}

void ScopedEnvironment::unset(const char *name)
{
    remember(name);
    qunsetenv(name);
}

void ScopedEnvironment::remember(const char *name)
{
    // One entry per name: after setting A to 1 and then 2, the destructor still restores what A
    // held originally.
    const bool known = std::any_of(m_saved.begin(), m_saved.end(),
                                   [&](const auto &saved) { return saved.first == name; });
    if (!known)
        m_saved.emplace_back(
            name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
}

} // namespace velorin::testing
