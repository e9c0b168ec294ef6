// Output that outlives its port's close, so a close never waits for a stalled device.
#include "serial/output_linger_p.h"

#include "serial/com_client_p.h"

#include <QCoreApplication>
#include <QList>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcVelorinSerial)

namespace velorin {

namespace {

// How often a lingering device is asked whether it has taken everything: the driver's own
// queue has no event of its own.
constexpr int kPollMs = 10;

// Each thread's lingers, as each thread has its own event loop to run them.
thread_local QList<OutputLinger *> t_lingers;

} // namespace

OutputLinger::OutputLinger(int descriptor, QByteArray output, UucpLock lock, QByteArray lineState,
                           const QString &devicePath, int lingerMs)
    : m_descriptor(descriptor), m_output(std::move(output)), m_lock(std::move(lock)),
      m_lineState(std::move(lineState)), m_devicePath(devicePath), m_deadline(lingerMs)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &OutputLinger::step);
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { finish(true); });
    t_lingers.append(this);
}

OutputLinger::~OutputLinger() { t_lingers.removeOne(this); }

void OutputLinger::start(int descriptor, QByteArray output, UucpLock lock, QByteArray lineState,
                         const QString &devicePath, int lingerMs)
{
    auto *linger = new OutputLinger(descriptor, std::move(output), std::move(lock),
                                    std::move(lineState), devicePath, lingerMs);
    linger->m_poll.start();
}

void OutputLinger::endFor(const QString &devicePath)
{
    for (OutputLinger *linger : QList<OutputLinger *>(t_lingers))
        if (linger->m_devicePath == devicePath)
            linger->finish(true);
}

void OutputLinger::step()
{
    if (!m_output.isEmpty()) {
        int error = 0;
        const qsizetype written = writeSome(m_descriptor, m_output, &error);
        if (written < 0) {
            finish(true); // the link is gone: nobody takes the rest
            return;
        }
        m_output.remove(0, written);
    }
    if (m_output.isEmpty() && deviceOutputQueued(m_descriptor) == 0)
        finish(false);
    else if (m_deadline.hasExpired())
        finish(true);
}

void OutputLinger::finish(bool drop)
{
    if (m_descriptor < 0)
        return;
    m_poll.stop();
    const qsizetype dropped = m_output.size() + (drop ? deviceOutputQueued(m_descriptor) : 0);
    if (drop) {
        // The driver's own queue too, so that the close itself does not wait for the device.
        discardDeviceOutput(m_descriptor);
        if (dropped > 0)
            qCDebug(lcVelorinSerial)
                << "dropped" << dropped << "bytes the device did not take after the close";
    }
    closePort(std::exchange(m_descriptor, -1), m_lineState);
    m_lock.release();
    t_lingers.removeOne(this);
    deleteLater();
}

} // namespace velorin
