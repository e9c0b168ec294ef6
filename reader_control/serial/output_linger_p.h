#pragma once

#include "serial/uucp_lock_p.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

namespace velorin {

// What a closed port's device had not taken yet (a stalled or slow link), still written as the
// device takes it, for a bounded time, from the event loop: closing a port never waits for its
// device. The descriptor and the device's lock stay with it until the device has taken all (or
// the time is up, when the rest is dropped), then its line is put back as it was found.
class OutputLinger : public QObject
{
    Q_OBJECT
public:
    // Takes over descriptor (the port's, for writing), what it still owes the device, and lock.
    static void start(int descriptor, QByteArray output, UucpLock lock, QByteArray lineState,
                      const QString &devicePath, int lingerMs);
    // Ends the linger on devicePath at once, dropping what it still held: a port opened on the
    // device again wants it now.
    static void endFor(const QString &devicePath);

    ~OutputLinger() override;

private:
    OutputLinger(int descriptor, QByteArray output, UucpLock lock, QByteArray lineState,
                 const QString &devicePath, int lingerMs);
    void step();
    void finish(bool drop);

    int m_descriptor;
    QByteArray m_output;
    UucpLock m_lock;
    QByteArray m_lineState;
    QString m_devicePath;
    QDeadlineTimer m_deadline;
    QTimer m_poll;
};

} // namespace velorin
