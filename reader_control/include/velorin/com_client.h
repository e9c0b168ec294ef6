#pragma once

#include <velorin/velorin_global.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace velorin {

class PortMap;
class ComClientPrivate;

// The serial component the control owns: one port, named "COM" n, reached through the port map.
// Characters and bytes map one to one (byte b is character b). Operations that fail raise
// RuntimeError with a text naming the device and the OS reason; the numbers are
// InvalidPortNumber (8002: not a port name, not mapped, no such device), PathFileAccessError
// (75: permission denied), PortAlreadyOpen (8005: in use), DeviceUnavailable (68: any other
// refusal, or the link lost while writing), PortNotOpen (8018), InvalidPropertyValue (380) and
// InvalidProcedureCall (5).
class VELORIN_EXPORT ComClient : public QObject
{
    Q_OBJECT
public:
    // What a SerialActivity announces, read as EventCode inside it (the values are the
    // component's event codes).
    enum Activity : qint32 {
        BytesArrived = 2,  // received characters wait: ReadInput, takeInput or waitingInput
        DeviceLost = 1010, // the device went away and the port has been closed: lastErrorText
    };

    // portMap: where "COM" n names are resolved (not owned, must outlive the component);
    // nullptr uses the user's default port map, read afresh at each open.
    explicit ComClient(const PortMap *portMap = nullptr, QObject *parent = nullptr);
    ~ComClient() override;

    // Replaces the map "COM" n names are resolved in from the next open on; nullptr goes back to
    // the user's default map. Not owned.
    void setPortMap(const PortMap *portMap);
    // The map in effect now: the one given, else the user's default map as it is now.
    PortMap portMap() const;

    // Baud, parity letter (N E O M S, either case), data bits 5-8, stop bits 1, 1.5 (with 5
    // data bits only) or 2, e.g. "9600,N,8,1". Reads back as written. A text that cannot be
    // used raises 380 at once and the previous settings stay; the settings go to the device
    // when the port opens, or at once when it is open, and a device that refuses them raises 380
    // (an open then fails and the port stays closed).
    QString LineSettings() const;
    void setLineSettings(const QString &settings);

    // Inside SerialActivity: what it announces (an Activity: BytesArrived or DeviceLost).
    qint32 EventCode() const;
    // After DeviceLost: the text naming the port, the device and the reason.
    QString lastErrorText() const;

    // "COM" n, COM in either case, n from 1 to 32767; reads back as written. Another name
    // raises 8002 and changes nothing. Naming another port closes an open one.
    QString PortName() const;
    void setPortName(const QString &name);

    // Characters received and not yet taken, those the driver still holds included. Writing 0
    // discards them (and the driver's input queue); any other value raises 380.
    qint32 InputCount() const;
    void setInputCount(qint32 count);

    // Sends every character as one byte, without waiting: what the device does not take at
    // once goes out as the event loop finds it writable. Raises 8018 when closed, 5 for a
    // character above 255 (nothing is sent), 68 when the link is lost while writing.
    void WriteOutput(const QString &text);

    // True opens the named port with the current settings (errors above; opening an open port
    // does nothing); false closes it, without waiting, and discards waiting input (output the
    // device still owes goes out from the event loop for up to two seconds). Reading gives the
    // real state: false after a lost link.
    bool IsOpen() const;
    void setIsOpen(bool open);

    // Opens the port again after its link was lost, on the same device only: the same
    // character device, and for a USB adapter or a Bluetooth link the same device by what it
    // is (a USB serial number or a Bluetooth address is that device wherever it is attached
    // now). False when another device stands under the port's name: it is not opened, and
    // lastErrorText() names both. Unlike setIsOpen(true), what the device sent since it came
    // back is kept. Other failures raise as setIsOpen(true) does. A port not opened before
    // under this name opens as setIsOpen(true) opens it; an open port stays as it is.
    bool reopen();

    // n >= 1: SerialActivity with BytesArrived whenever characters arrive and at least n wait,
    // and when the threshold is set while that many wait. 0: no data events (characters keep
    // waiting). Negative values raise 380.
    qint32 ReceiveThreshold() const;
    void setReceiveThreshold(qint32 threshold);

    // All waiting characters in arrival order, removed from the buffer. Characters received
    // before a lost link stay readable after the port has closed, until read or reopened.
    QString ReadInput();
    // The same as the bytes that arrived (each one character, 0 to 255), without turning
    // them into text: for a reader that frames them itself.
    QByteArray takeInput();
    // The waiting bytes without taking them, for a reader that frames them in place and then
    // calls discardInput(): the buffer keeps its room, so a read costs no allocation. The view
    // lasts until the next call into the component or the next event loop pass.
    QByteArrayView waitingInput() const;
    void discardInput();

    // The device path the current PortName maps to (empty when it maps to nothing).
    QString devicePath() const;

Q_SIGNALS:
    // Raised only while the thread processes events, never from inside a member call. After a
    // lost link: BytesArrived first when characters wait, then DeviceLost once.
    void SerialActivity();

private:
    friend class ComClientPrivate;
    std::unique_ptr<ComClientPrivate> d;
};

} // namespace velorin
