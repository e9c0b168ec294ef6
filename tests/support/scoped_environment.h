#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace velorin::testing {

// Sets environment variables for a scope and puts back what each held before (set or unset)
// when the scope ends, in reverse order.
class ScopedEnvironment
{
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const char *name, const QByteArray &value) { set(name, value); }
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

    void set(const char *name, const QByteArray &value);
    void set(const char *name, const char *value) { set(name, QByteArray(value)); }
    // A path, encoded as the system encodes file names.
    void set(const char *name, const QString &value);
    void unset(const char *name);

private:
    void remember(const char *name);

    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

} // namespace velorin::testing
