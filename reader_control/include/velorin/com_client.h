#pragma once

#include <velorin/velorin_global.h>

#include <QObject>
#include <QString>

#include <memory>

namespace velorin {

class PortMap;
class ComClientPrivate;

// The serial component the control owns: one port, named "COM" n, reached through the port map.
// Characters and bytes map one to one (byte b is character b). Operations that fail raise
// RuntimeError with a text naming the device and the OS reason.
class VELORIN_EXPORT ComClient : public QObject
{
    Q_OBJECT
public:
    // EventCode values.
    enum : qint32 {
        EventReceive = 2,     // received characters wait
        EventLinkLost = 1010, // the device went away; the port has been closed
    };

    // portMap: where "COM" n names are resolved; nullptr uses the user's default port map.
    explicit ComClient(const PortMap *portMap = nullptr, QObject *parent = nullptr);
    ~ComClient() override;

    // Baud, parity letter (N E O M S, either case), data bits 5-8, stop bits 1, 1.5 or 2.
    // Stored as given; applied when the port opens or at once when it is open; a text that
    // cannot be used raises 380 when it is applied.
    QString LineSettings() const;
    void setLineSettings(const QString &settings);

    // Inside SerialActivity: why it was raised.
    qint32 EventCode() const;
    // For EventLinkLost: the text naming the port and the OS reason.
    QString lastErrorText() const;

    QString PortName() const;
    void setPortName(const QString &name);

    qint32 InputCount() const;
    void setInputCount(qint32 count); // 0 discards waiting characters

    void WriteOutput(const QString &text);

    bool IsOpen() const;
    void setIsOpen(bool open);

    qint32 ReceiveThreshold() const;
    void setReceiveThreshold(qint32 threshold);

    QString ReadInput();

    // The device path the current PortName maps to (empty when it maps to nothing).
    QString devicePath() const;

Q_SIGNALS:
    // Raised only while the thread runs its event loop.
    void SerialActivity();

private:
    std::unique_ptr<ComClientPrivate> d;
};

} // namespace velorin
