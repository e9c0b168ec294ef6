#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <memory>

namespace velorin {

// Tells when something appears or changes in some folders (a device node created, a ports
// folder entry pointed anew, a device's permissions set by udev), so that a device coming back
// is noticed at once rather than at the next poll. Folders that cannot be watched are left out.
class DeviceWatch : public QObject
{
    Q_OBJECT
public:
    explicit DeviceWatch(const QStringList &folders, QObject *parent = nullptr);
    ~DeviceWatch() override;

Q_SIGNALS:
    void changed();

private:
    void drain();

    int m_descriptor = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace velorin
