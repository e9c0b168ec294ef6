#pragma once

#include <velorin/card_swipe.h>
#include <velorin/velorin_global.h>

#include <QObject>
#include <QString>

#include <memory>

namespace velorin {

class ctlVelorin;
class ReaderPrivate;

// A card reader as a Qt object: properties with change signals, a signal per message, per
// swipe and per error. It hosts one reader control (ctlVelorin) and maps onto the control's own
// members and events: each property is a control property, each invokable a control method,
// and every signal comes from the control's notices and events. Nothing is received or parsed
// beside the control.
//
//   velorin::Reader reader;
//   QObject::connect(&reader, &velorin::Reader::cardSwiped, [](const velorin::CardSwipe &card) {
//       qDebug() << card.maskedNumber() << card.lastName();
//   });
//   reader.setPort(5);
//   reader.setOpen(true);
//
// Errors carry the library's numbers and texts (runtime_error.h): a failing setter or
// invokable emits errorOccurred() before it returns and leaves the property as it was (the
// reader puts back what the control keeps of a refused value); errors of the receive path
// arrive as errorOccurred() on their own. Nothing throws.
//
// Everything runs on the thread that created the Reader, like the control: use it there only
// (moveToThread is not supported). send(), request(), scan() and wait() process that thread's
// events while they wait, so signals and other handlers run inside them. A handler must not
// delete the Reader (deleteLater() is fine).
class VELORIN_EXPORT Reader : public QObject
{
    Q_OBJECT
    // DevicePort: the port "COM" n. Setting it while the port is open moves the open port there;
    // when the new port does not open, the reader is closed on it (openChanged(), then
    // errorOccurred()). A number the control refuses leaves it open where it was.
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    // DeviceSettings: baud, parity, data bits, stop bits, "9600,N,8,1" by default.
    Q_PROPERTY(QString lineSettings READ lineSettings WRITE setLineSettings NOTIFY lineSettingsChanged)
    // DeviceOpen: true opens the port, false closes it. False again after a lost link
    // (linkLost()); setting it true reopens.
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    // TermChar: the character that ends a message, a carriage return by default. One character
    // from U+0000 to U+00FF (any other text would end no message): else 380.
    Q_PROPERTY(QString terminator READ terminator WRITE setTerminator NOTIFY terminatorChanged)
    // RXTimeOut: how long request() waits for a response, in milliseconds (500 by default).
    Q_PROPERTY(int responseTimeout READ responseTimeout WRITE setResponseTimeout NOTIFY responseTimeoutChanged)
    // CommandOutput: the last message, terminator included: a swipe, a response to send(), or
    // what request() collected.
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY lastMessageChanged)
    // The last card swiped (not valid before the first).
    Q_PROPERTY(velorin::CardSwipe card READ card NOTIFY cardChanged)

public:
    explicit Reader(QObject *parent = nullptr);
    ~Reader() override;

    int port() const;
    void setPort(int port);
    QString lineSettings() const;
    void setLineSettings(const QString &settings);
    bool isOpen() const;
    void setOpen(bool open);
    QString terminator() const;
    void setTerminator(const QString &terminator);
    int responseTimeout() const;
    void setResponseTimeout(int milliseconds);
    QString lastMessage() const;
    CardSwipe card() const;

    // Writes command, framed as SendData (withLength: the length field is inserted) or
    // SendDataWlen (sent as given) frame it, then waits, processing events, until the answer
    // has come through messageReceived() or 3 seconds have passed. False, with errorOccurred(),
    // when the port is not open, the command cannot be framed (5, 6) or written (68), or the
    // link is lost meanwhile (errorOccurred(1010) and linkLost() have then been emitted).
    Q_INVOKABLE bool send(const QString &command, bool withLength = true);

    // Writes command as send() does and collects the response itself (SendDataSync,
    // SendDataSyncWlen): the response, terminator included; when responseTimeout passes first,
    // what had arrived by then (maybe nothing). The response is no messageReceived(). On a
    // failure, as for send(), an empty text after errorOccurred().
    Q_INVOKABLE QString request(const QString &command, bool withLength = true);

    // ScanPorts: tries every listed port with the reader's probe, timeoutSeconds each (0: 3 s),
    // and returns the first that answered, left open as port (portChanged(), openChanged()),
    // or -1 when none did.
    Q_INVOKABLE int scan(int timeoutSeconds = 3);

    // Wait: processes events for the given number of seconds.
    Q_INVOKABLE void wait(int seconds);

    // The hosted control, for the members the Reader does not map (FindElement, GetTrack,
    // GetDefSetting, ...). Its notices and events still reach the Reader's signals.
    ctlVelorin &control() const;

Q_SIGNALS:
    void portChanged(int port);
    void lineSettingsChanged(const QString &settings);
    void openChanged(bool open);
    void terminatorChanged(const QString &terminator);
    void responseTimeoutChanged(int milliseconds);
    void lastMessageChanged(const QString &message);
    void cardChanged(const velorin::CardSwipe &card);

    // OnDataReceived: each complete message, terminator included, in arrival order (none while
    // a scan runs). A swipe is also cardSwiped(), right after.
    void messageReceived(const QString &message);
    // A message that carries a card swipe (see CardSwipe::fromMessage()).
    void cardSwiped(const velorin::CardSwipe &card);
    // OnError and every failed setter or invokable: the library's error number and text.
    void errorOccurred(int number, const QString &text);
    // Right after errorOccurred(1010): the device went away and the port has been closed
    // (open is false). reason names the port, the device and the cause.
    void linkLost(const QString &reason);

protected:
    // For declarative hosts such as the QML type, whose properties arrive in any order and whose
    // handlers may not listen yet: between the two calls, setting open only remembers the wish,
    // and the errors of refused setters are kept. endSetup() emits them in order, then opens
    // once port, lineSettings and the rest have their values, but only when none was refused:
    // a reader whose values were refused stays closed.
    void beginSetup();
    void endSetup();

private:
    friend class ReaderPrivate;
    std::unique_ptr<ReaderPrivate> d;
};

} // namespace velorin
