#pragma once

#include <velorin/control_site.h>
#include <velorin/property_bag.h>

#include <QStringList>
#include <QVariantList>

#include <functional>

namespace velorin::testing {

// A control site that records what the control tells its host. Its user mode, store and
// event handler are plain members a test sets.
class RecordingSite : public ControlSite
{
public:
    struct Event
    {
        qint32 id;
        QVariantList arguments;
    };

    bool userMode = true;
    MemoryPropertyBag bag;
    QStringList changes;
    QList<Event> events;
    QList<QPair<qint32, qint32>> extents; // (height, width) in call order
    std::function<void(qint32, const QVariantList &)> onEvent;

    bool ambientUserMode() override { return userMode; }
    void propertyChanged(const QString &name) override { changes.append(name); }
    void raiseEvent(qint32 id, const QVariantList &arguments) override
    {
        events.append({id, arguments});
        if (onEvent)
            onEvent(id, arguments);
    }
    QVariant storeRead(const QString &key, const QVariant &defaultValue) override
    {
        return bag.read(key, defaultValue);
    }
    void storeWrite(const QString &key, const QVariant &value,
                    const QVariant &defaultValue) override
    {
        bag.write(key, value, defaultValue);
    }
    void setOwnExtent(qint32 height, qint32 width) override { extents.append({height, width}); }

    QList<Event> eventsWithId(qint32 id) const
    {
        QList<Event> out;
        for (const Event &e : events)
            if (e.id == id)
                out.append(e);
        return out;
    }
};

} // namespace velorin::testing
