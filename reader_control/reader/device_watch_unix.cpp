// Watching folders with inotify.
#include "reader/device_watch_p.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

namespace velorin {

DeviceWatch::DeviceWatch(const QStringList &folders, QObject *parent) : QObject(parent)
{
    m_descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_descriptor < 0)
        return; // the poll alone then
    for (const QString &folder : folders)
        ::inotify_add_watch(m_descriptor, QFile::encodeName(folder).constData(),
                            IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR);
    m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &DeviceWatch::drain);
}

DeviceWatch::~DeviceWatch()
{
    m_notifier.reset();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void DeviceWatch::drain()
{
    // What changed does not matter, only that something did.
    alignas(inotify_event) char buffer[4096];
    while (::read(m_descriptor, buffer, sizeof buffer) > 0) { }
    Q_EMIT changed();
}

} // namespace velorin
