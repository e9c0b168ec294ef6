#include <velorin/property_bag.h>

namespace velorin {

PropertyBag::~PropertyBag() = default;

QVariant MemoryPropertyBag::read(const QString &key, const QVariant &defaultValue) const
{
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return entry.second;
    return defaultValue;
}

void MemoryPropertyBag::write(const QString &key, const QVariant &value, const QVariant &)
{
    // Every value is kept, also one equal to its default: a later read then gives it back typed.
    for (auto &entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.append({key, value});
}

bool MemoryPropertyBag::contains(const QString &key) const
{
    for (const auto &entry : m_entries)
        if (entry.first == key)
            return true;
    return false;
}

void MemoryPropertyBag::remove(const QString &key)
{
    m_entries.removeIf([&](const auto &entry) { return entry.first == key; });
}

} // namespace velorin
