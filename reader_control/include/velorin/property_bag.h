#pragma once

#include <velorin/velorin_global.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace velorin {

// The host's property store for one control: typed values under keys. A value equal to its
// default may be left out; reading an absent key gives the default handed in.
class VELORIN_EXPORT PropertyBag
{
public:
    virtual ~PropertyBag();
    virtual QVariant read(const QString &key, const QVariant &defaultValue) const = 0;
    virtual void write(const QString &key, const QVariant &value, const QVariant &defaultValue) = 0;
};

// Keeps keys in the order they were first written and every value with its exact type.
class VELORIN_EXPORT MemoryPropertyBag : public PropertyBag
{
public:
    QVariant read(const QString &key, const QVariant &defaultValue) const override;
    void write(const QString &key, const QVariant &value, const QVariant &defaultValue) override;

    bool contains(const QString &key) const;
    void remove(const QString &key);
    void clear() { m_entries.clear(); }
    const QList<QPair<QString, QVariant>> &entries() const { return m_entries; }

private:
    QList<QPair<QString, QVariant>> m_entries;
};

} // namespace velorin
