#pragma once

#include "reader_message.h"

#include <velorin/control_site.h>

#include <QString>

#include <functional>
#include <memory>

namespace velorin {
class ctlVelorin;
}

namespace velorin::cli {

// The tool's host of one reader control. Everything the subcommands ask of the control goes
// through here, so that the tool can move onto another face of the library in this one file.
// Members that touch the port raise velorin::RuntimeError with the library's number and text.
class ReaderHost : public ControlSite
{
public:
    ReaderHost();
    ~ReaderHost() override; // closes the port

    // Called from inside the control's events: each message as it is announced (with its card
    // fields), and each error of the receive path (LinkLost when the device went away).
    std::function<void(const ReaderMessage &)> messageReceived;
    std::function<void(qint32 number, const QString &text)> errorOccurred;

    // The command as the control sends it: the terminator added and, withLength, the length
    // field inserted. Raises 5 or 6 for a command the control refuses to send.
    static QString framed(const QString &command, bool withLength);

    // Opens "COM" port with the line settings (the control's own, 9600,N,8,1, when empty).
    void open(qint16 port, const QString &lineSettings);
    // Opens the same port again, after a lost link.
    void reopen();
    // Closes the port when it is open; never raises.
    void close();
    bool isOpen() const;
    QString portName() const;
    QString devicePath() const;
    QString lineSettings() const;

    // Sends the command and collects the answer itself for up to timeoutMs (no message is
    // announced). False when the control could not send it (the port closed, the link lost, a
    // command it cannot frame); *response gets what came, possibly nothing.
    bool request(const QString &command, bool withLength, int timeoutMs, QString *response);
    // Sends the command and waits, processing events, until the next message is announced or
    // the control's own 3 seconds pass. False as above.
    bool send(const QString &command, bool withLength);

    // The port scan over every listed port, timeoutSeconds each. trying(name) is called for each
    // port while the scan waits on it. The port that answered stays open; -1 when none did.
    qint16 scan(qint16 timeoutSeconds, const std::function<void(const QString &portName)> &trying);
    // The answer that ended the scan.
    QString scanAnswer() const;

    // ControlSite: a host at run time that keeps no properties (the defaults) and takes the
    // control's events.
    void raiseEvent(qint32 eventId, const QVariantList &arguments) override;

private:
    ReaderMessage takeMessage(const QString &text);

    std::unique_ptr<ctlVelorin> m_control;
};

} // namespace velorin::cli
