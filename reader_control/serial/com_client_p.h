#pragma once

#include "serial/port_identity_p.h"
#include "serial/uucp_lock_p.h"

#include <velorin/com_client.h>
#include <velorin/port_map.h>

#include <QByteArray>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace velorin {

// A line settings text taken apart: "baud,parity,data,stop".
struct SerialLineSettings
{
    qint32 baudRate = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// The settings a text stands for; none, with the reason in *why, for a text that cannot be used.
std::optional<SerialLineSettings> parseLineSettings(const QString &text, QString *why);

// Whether the user may not read and write the device (as opposed to someone else holding it).
bool deviceAccessDenied(const QString &devicePath);

// Who may use a device: what a user who is denied access needs to know.
struct DeviceOwnership
{
    QString owner;
    QString group;
    quint32 groupId = 0;
    quint32 mode = 0; // the permission bits
};
std::optional<DeviceOwnership> deviceOwnership(const QString &devicePath);

// What a user denied access to the device can do: join its group when that group may read and
// write it and is not the superuser's; otherwise give the device such a group.
QString accessAdvice(const QString &devicePath, const DeviceOwnership &ownership);

// Checks, before a port is opened read-write, that its device is a terminal a serial line can
// be: a character device that is a terminal by its device number, neither the pseudo-terminal
// multiplexer nor the program's own controlling terminal. Nothing else is opened at all, so no
// file, FIFO or other device is ever touched by a port. A device that passes is then opened
// read-only, and stays open until the real open is done, so the line is not dropped between
// the two.
class TerminalCheck
{
public:
    // Looks at the device without opening it.
    explicit TerminalCheck(const QString &devicePath);
    ~TerminalCheck();
    TerminalCheck(const TerminalCheck &) = delete;
    TerminalCheck &operator=(const TerminalCheck &) = delete;

    // Why the device may not be opened ("it is a FIFO, not a serial device"); empty when it
    // may. A device that cannot be looked at is left to the open to report.
    QString refusal() const { return m_refusal; }

    // Opens a device that passed read-only, and checks that what opened is the same terminal;
    // refusal() tells when it is not.
    void openReadOnly();

    // Whether the open descriptor is the device that was checked, or another one that passes
    // the same check (the path may have changed in between).
    bool admits(int descriptor) const;

    // The read-only descriptor, now the caller's to close; -1 when there is none.
    int takeDescriptor() { return std::exchange(m_probe, -1); }
    // Why the read-only open failed (an errno value); 0 when it did not.
    int openError() const { return m_openError; }

private:
    QByteArray m_name;
    bool m_admitted = false;
    int m_probe = -1;
    int m_openError = 0;
    quint64 m_device = 0;
    QString m_refusal;
};
// Whether the open descriptor's line really has these settings: some drivers keep their own
// without saying so.
bool deviceHoldsSettings(int descriptor, const SerialLineSettings &settings);

// How reading a device ended.
enum class InputEnd { Drained, HungUp, Failed };
// Most bytes one read asks for; the input buffer keeps this much room from read to read.
constexpr qsizetype kReadChunk = 16384;
// Appends what the driver holds for the non-blocking descriptor to buffer, reading straight
// into its room. Failed leaves the operating system's error in *error.
InputEnd readAvailable(int descriptor, QByteArray &buffer, int *error);
// Whether the device has hung up: asked when it reads as ready yet gives nothing.
bool deviceHungUp(int descriptor);
// The port's descriptor: the device opened for writing, without blocking; -1 with errno set.
int openForWriting(const QString &devicePath);
// Refuses further opens of the terminal by anyone but the superuser.
bool makeExclusive(int descriptor);
// The line's settings as they were found, and putting them back when the port closes.
QByteArray lineState(int descriptor);
void restoreLineState(int descriptor, const QByteArray &state);
// Closes the port's descriptor: its line put back as it was found, no longer exclusive.
void closePort(int descriptor, const QByteArray &state);
// A raw line with these settings and no flow control; false, with errno set, when the driver
// refuses them.
bool configureLine(int descriptor, const SerialLineSettings &settings);
// A rate that is none of the standard ones (line_speed_unix.cpp).
bool setCustomLineSpeed(int descriptor, int baudRate);
void discardDeviceInput(int descriptor);
void discardDeviceOutput(int descriptor);
// Bytes the driver still holds for the device to take.
qsizetype deviceOutputQueued(int descriptor);
// Writes what the device takes now: the count (0 when it takes nothing), or -1 with the
// operating system's error in *error.
qsizetype writeSome(int descriptor, QByteArrayView bytes, int *error);
void closeDescriptor(int descriptor);

// A descriptor that reads as ready while the component has events to raise. The event loop
// watches it as it watches the port, so the events reach the control in whichever loop runs:
// a posted call would not, as the GLib dispatcher leaves a posted event that was already queued
// when a loop nested inside another posted call began until that loop ends.
class EventWake
{
public:
    EventWake() = default;
    ~EventWake();
    EventWake(const EventWake &) = delete;
    EventWake &operator=(const EventWake &) = delete;

    // Creates the descriptor unless it exists; false, with errno set, when it cannot.
    bool create();
    int descriptor() const { return m_fd; }
    void set();
    void clear();

private:
    int m_fd = -1;
};

// The port holds the device's lock and two descriptors of it: one opened for writing, which
// sets the line and writes, and one read-only, read as soon as the event loop finds it ready,
// straight into the input buffer. Nothing on either ever blocks: output the device does not
// take at once goes out as the event loop finds the device writable.
class ComClientPrivate
{
public:
    ComClientPrivate(ComClient *q, const PortMap *portMap);
    static ComClientPrivate *get(ComClient *client) { return client->d.get(); }

    // sameAs: the device a lost link was on; what the device sent since it came back is kept.
    // False, with the reason in lastErrorText, when another device stands under the name.
    bool open(const DeviceIdentity *sameAs = nullptr);
    void close();
    // Closes the descriptors at once, dropping output not yet taken, without raising errors.
    void closeQuietly();
    // Writes the queued output the device takes now; false when the link failed (lost).
    bool flushOutput();
    bool isOpen() const { return portDescriptor >= 0; }
    void write(const QString &text);
    // Appends what the driver holds to the input buffer; the reason when the link has ended.
    std::optional<QString> readDevice();
    // The same from a member: what came is announced through the wake descriptor.
    void pullAll();
    bool apply(const SerialLineSettings &settings);

    void onInputReady();
    // Closes the port after the link ended; characters past announced are announced first.
    void loseLink(const QString &reason, qsizetype announced);

    void requestBytesArrived();
    void scheduleDispatch();
    void dispatch();
    void raise(ComClient::Activity activity);

    PortMap currentMap() const;
    // "COM5 (/dev/rfcomm0)": how messages name the open port.
    QString portLabel() const;

    ComClient *q;
    const PortMap *portMap;
    int portDescriptor = -1;
    UucpLock lock;
    QByteArray foundLineState; // the line's settings before the port opened
    QByteArray output;         // written and not yet taken by the device
    std::unique_ptr<QSocketNotifier> outputNotifier;
    int inputDescriptor = -1;
    std::unique_ptr<QSocketNotifier> inputNotifier;
    EventWake wake;
    std::unique_ptr<QSocketNotifier> wakeNotifier;

    QString portName = QStringLiteral("COM1");
    QString settingsText = QStringLiteral("9600,n,8,1");
    SerialLineSettings settings;
    qint32 threshold = 1;
    qint32 eventCode = 0; // the Activity being announced
    QString lastErrorText;
    QString openDevice;
    // The device the port last opened, and the port's number then: what reopen() holds to.
    std::optional<DeviceIdentity> openedIdentity;
    qint32 openedPort = 0;
    // Where the port's lock is taken; empty: the system's lock folder (a test points this at a
    // folder of its own).
    QString lockFolder;

    // Received characters not yet taken. Kept apart from the port so that what arrived before
    // a lost link can still be read after the port has been closed.
    QByteArray input;

    bool dispatchQueued = false;
    bool bytesArrivedPending = false;
    bool deviceLostPending = false;
};

} // namespace velorin
