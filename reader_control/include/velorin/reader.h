#pragma once

#include <velorin/card_swipe.h>
#include <velorin/runtime_error.h>
#include <velorin/velorin_global.h>

#include <QObject>
#include <QString>

#include <memory>

namespace velorin {

class ctlVelorin;
class PortMap;
class ReaderPrivate;

// A card reader as a Qt object: properties with change signals, a signal per message, per
// swipe and per error, and requests and scans that answer through signals. It hosts one reader
// control (ctlVelorin) for the port, its settings and the receive path, and takes each message
// as a CardSwipe value (swipeFrom()).
//
//   velorin::Reader reader;
//   QObject::connect(&reader, &velorin::Reader::cardSwiped, [](const velorin::CardSwipe &card) {
//       qDebug() << card.maskedNumber() << card.lastName();
//   });
//   QObject::connect(&reader, &velorin::Reader::answered, [](int id, const QString &answer) { ...
//   }); reader.setPort(5); reader.setOpen(true); reader.request("0003");
//
// Errors carry the library's numbers and texts (runtime_error.h, Reader::Error): a failing
// setter or invokable returns false (0 for request()) where it returns anything, leaves the
// property as it was (the reader puts back what the control keeps of a refused value), sets
// error() and errorString() and emits errorOccurred() before it returns; errors of the receive
// path arrive as errorOccurred() on their own, and set error() too. Nothing throws.
//
// Everything runs on the thread that created the Reader, like the control: use it there only
// (moveToThread is not supported). Nothing on the Reader's QML face blocks; the blocking forms
// (requestAndWait(), scanAndWait(), wait()) are for C++ hosts and process the thread's events
// while they wait, so signals and other handlers run inside them. A handler may end the
// Reader: deleteLater() (QML: destroy()) takes effect once the outermost of those waits has
// returned; a plain delete, or deleting an owner, also from inside a wait, ends the wait at
// once and nothing of the Reader is touched after.
class VELORIN_EXPORT Reader : public QObject
{
    Q_OBJECT
    // DevicePort: the port "COM" n. Setting it while the port is open moves the open port there;
    // when the new port does not open, the reader is closed on it (openChanged(), then
    // errorOccurred()). A number the control refuses leaves it open where it was.
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    // DeviceSettings: baud, parity, data bits, stop bits, "9600,N,8,1" by default.
    Q_PROPERTY(
        QString lineSettings READ lineSettings WRITE setLineSettings NOTIFY lineSettingsChanged)
    // DeviceOpen: true opens the port, false closes it. False again after a lost link
    // (linkLost()); setting it true reopens.
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    // The device the open port reads, such as "/dev/rfcomm0"; empty while the port is closed.
    Q_PROPERTY(QString devicePath READ devicePath NOTIFY devicePathChanged)
    // TermChar: the character that ends a message, a carriage return by default. One character
    // from U+0000 to U+00FF (any other text would end no message): else 380.
    Q_PROPERTY(QString terminator READ terminator WRITE setTerminator NOTIFY terminatorChanged)
    // RXTimeOut: how long a request waits for its answer, in milliseconds (500 by default).
    Q_PROPERTY(int responseTimeout READ responseTimeout WRITE setResponseTimeout NOTIFY
                   responseTimeoutChanged)
    // CommandOutput: the last message, terminator included: a swipe or an answer.
    Q_PROPERTY(QString lastMessage READ lastMessage NOTIFY lastMessageChanged)
    // The last card swiped (not valid before the first).
    Q_PROPERTY(velorin::CardSwipe card READ card NOTIFY cardChanged)
    // True from scan() until scanFinished().
    Q_PROPERTY(bool scanning READ isScanning NOTIFY scanningChanged)
    // The outcome of the last call (a setter, send(), request(), scan(), their blocking forms),
    // or an error of the receive path that came since: NoError, or the library's number (which
    // may lie outside Reader::Error, such as 9 or 321) and its text. Each call clears it first,
    // so it is valid right after the call returns, like QSerialPort::error().
    Q_PROPERTY(velorin::Reader::Error error READ error NOTIFY errorChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorChanged)
    // Whether a lost link is opened again by itself (false by default): as soon as its device
    // is seen back (its folder and the ports folder are watched), else within 500 ms, and on the
    // device that was lost only: another device under the port's name is not opened
    // (linkRefused()). What the device sent as it came back, a card swiped then, is kept.
    // Setting open, port or reconnect itself, or a scan, ends the retrying.
    Q_PROPERTY(bool reconnect READ reconnect WRITE setReconnect NOTIFY reconnectChanged)
    // Open, Closed, or Retrying: lost, and being opened again (reconnect).
    Q_PROPERTY(velorin::Reader::LinkState linkState READ linkState NOTIFY linkStateChanged)
    // Whether this host must own the port itself (false by default). While false, opening a
    // port that velorin serve holds reaches it through the service (viaService), as a scan's
    // find and the reconnect's retry do too; true opens the port directly, and finds it in use
    // (8005, the text naming the service and how to share the port) while the service holds
    // it, in an opening and a scan alike. Taken at the next opening.
    Q_PROPERTY(bool direct READ direct WRITE setDirect NOTIFY directChanged)
    // True while the open port is reached through velorin serve, over its Unix socket
    // (serviceSocketPath()): the service's reader, shared with its other clients. It is chosen
    // when the service serves the port (the same device as this Reader's port map names, when
    // the service has it open). Every signal, request, scan and error behaves as on the port
    // itself, with these differences: devicePath is the device the service names; the line
    // settings and the terminator are the service's (lineSettings and terminator are kept for
    // the next direct opening); the texts are as the service masks them (a clear card number
    // never leaves it); a request's time-out is from 1 ms to 10 minutes; control() does not see
    // the messages. Also true while a lost link waits for the service to open its reader again
    // (reconnect); when the service itself goes away, the retrying waits for it to come back
    // and never opens the port itself (setOpen(true) chooses again). A service there that does
    // not answer within 2 s is taken for none.
    Q_PROPERTY(bool viaService READ viaService NOTIFY viaServiceChanged)

public:
    // The library's error numbers (runtime_error.h), by name also in QML (Reader.PortNotOpen).
    // Each is named and valued as the velorin:: constant it repeats, so that it hides the
    // constant inside the class changes nothing; clang's -Wshadow says so all the same, and a
    // host's own -Wshadow must not see it.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wshadow"
#endif
    enum Error {
        NoError = 0,
        InvalidProcedureCall = velorin::InvalidProcedureCall,
        Overflow = velorin::Overflow,
        OutOfMemory = velorin::OutOfMemory,
        TypeMismatch = velorin::TypeMismatch,
        InvalidPropertyValue = velorin::InvalidPropertyValue,
        DeviceUnavailable = velorin::DeviceUnavailable,
        PathFileAccessError = velorin::PathFileAccessError,
        InvalidPortNumber = velorin::InvalidPortNumber,
        PortAlreadyOpen = velorin::PortAlreadyOpen,
        PortNotOpen = velorin::PortNotOpen,
        AutomationError = velorin::AutomationError,
        ReceiveOverrun = velorin::ReceiveOverrun,
        LinkLost = velorin::LinkLost,
        NoAnswer = velorin::NoAnswer,
    };
#ifdef __clang__
#pragma clang diagnostic pop
#endif
    Q_ENUM(Error)

    // What scanProgress() tells of a port: it is being tried (opened, the probe written), it
    // answered (the scan ends there), it stayed silent for the time given, or it was skipped
    // because it could not be opened (errorNumber and text say why).
    enum class ScanStep { Trying, Answered, Silent, Skipped };
    Q_ENUM(ScanStep)

    // The link as a screen shows it: open, closed, or lost and being opened again.
    enum class LinkState { Closed, Open, Retrying };
    Q_ENUM(LinkState)

    // How request() sends one command and awaits its answer.
    struct RequestOptions
    {
        // The length field is inserted, as SendData frames a command; false: the command goes
        // out as given, as SendDataWlen sends it.
        bool withLength = true;
        // How long its answer is awaited once the command is written, in milliseconds; -1:
        // responseTimeout as it is when request() is called.
        int timeoutMs = -1;
    };

    explicit Reader(QObject *parent = nullptr);
    ~Reader() override;

    int port() const;
    void setPort(int port);
    QString lineSettings() const;
    void setLineSettings(const QString &settings);
    bool isOpen() const;
    // True when the port is open (or closed) as asked, already or now; false, with error() and
    // errorOccurred(), when it is not. During a declarative setup it only remembers the wish.
    bool setOpen(bool open);
    QString devicePath() const;
    QString terminator() const;
    void setTerminator(const QString &terminator);
    int responseTimeout() const;
    void setResponseTimeout(int milliseconds);
    QString lastMessage() const;
    CardSwipe card() const;
    bool isScanning() const;
    bool reconnect() const;
    void setReconnect(bool reconnect);
    LinkState linkState() const;
    bool direct() const;
    void setDirect(bool direct);
    bool viaService() const;
    Error error() const;
    QString errorString() const;

    // The map "COM" n numbers and scans resolve in (port_map.h); nullptr: the user's own,
    // read afresh each time. The Reader does not own it; it must outlive the Reader's use.
    void setPortMap(const PortMap *map);

    // Writes command, framed as SendData (withLength: the length field is inserted) or
    // SendDataWlen (sent as given) frame it, and returns at once; whatever the reader answers
    // arrives as messageReceived(). False, with errorOccurred(), when the port is not open or
    // the command cannot be framed (5, 6; 5 also for a line end or the terminator inside it,
    // which would make it two commands: requireOneCommand()) or written (68).
    Q_INVOKABLE bool send(const QString &command, bool withLength = true);

    // Writes command as send() does and returns at once with the request's id (never 0), or 0
    // after errorOccurred() when it cannot be sent (5, 6, 8018, or 68 when it goes out at once
    // and cannot be written). The answer is the first message
    // after the command that is not a card swipe: answered(id, answer), terminator included, not
    // a messageReceived(); swipes that come meanwhile are announced as swipes, as ever. When
    // responseTimeout passes first, or the link is lost, or the port closes, or characters pile
    // up without a terminator past the receive limit: requestFailed(id, number, text) (NoAnswer,
    // LinkLost, PortNotOpen, ReceiveOverrun, DeviceUnavailable).
    // Requests go out one at a time, in the order they were made.
    Q_INVOKABLE int request(const QString &command, bool withLength = true);
    // request() with its framing and its own time-out (options.timeoutMs instead of
    // responseTimeout), which leaves responseTimeout alone. Also 0 after errorOccurred(5) for a
    // time-out below -1. Name the options ({.timeoutMs = 300}): a bare {} is the bool above.
    int request(const QString &command, const RequestOptions &options);
    // A request whose time-out passed still owes its answer, which may yet come: the next
    // message that is not a card swipe, within the grace time after the time-out, is that late
    // answer (lateAnswer(), not answered() of the next request nor messageReceived()), and the
    // next request is written only once it came or the grace time passed. The grace time is
    // the request's own time-out, at most kLateAnswerGraceMs. A link lost or a port closed owes
    // nothing.
    static constexpr int kLateAnswerGraceMs = 2000;
    // Ends request id now, for a host that no longer wants its answer: a request still waiting
    // to go out is dropped; one on the line owes its answer as after its time-out. Either way
    // requestFailed(id, NoAnswer, ...) follows at once. False when no such request waits.
    Q_INVOKABLE bool cancelRequest(int id);

    // Tries every present port of the map with the reader's probe (0003), timeoutMs each, and
    // returns at once. scanProgress() tells of each port, scanFinished() of the result: the
    // first port that answered, left open there (portChanged(), openChanged()), or -1 (the
    // port as it was, closed). No message is announced while it runs; an open port is closed
    // first. False, with errorOccurred(5), while a scan runs.
    Q_INVOKABLE bool scan(int timeoutMs = 3000);
    // The same over the given ports alone ("COM" n numbers), in the order given, so that a scan
    // need not write its probe to every port: a number that names no present device is
    // skipped, with the reason. An empty list tries every present port, as scan() does.
    Q_INVOKABLE bool scan(int timeoutMs, const QList<int> &ports);

    // The characters received since the last message that wait for their terminator, such as
    // the start of an answer that did not come whole before requestFailed(NoAnswer).
    QString incompleteMessage() const;

    // The blocking forms, for C++ hosts: request() and its answer (an empty text after
    // requestFailed() or errorOccurred()); scan() and its result; processing events for the
    // given time.
    QString requestAndWait(const QString &command, bool withLength = true);
    int scanAndWait(int timeoutMs = 3000);
    void wait(int milliseconds);

    // The hosted control, for the members the Reader does not map (FindElement, GetTrack,
    // GetDefSetting, ...). Its notices and events still reach the Reader's signals.
    ctlVelorin &control() const;

Q_SIGNALS:
    void portChanged(int port);
    void lineSettingsChanged(const QString &settings);
    void openChanged(bool open);
    void devicePathChanged(const QString &path);
    void terminatorChanged(const QString &terminator);
    void responseTimeoutChanged(int milliseconds);
    void lastMessageChanged(const QString &message);
    void cardChanged(const velorin::CardSwipe &card);
    void scanningChanged(bool scanning);

    // OnDataReceived: each complete message, terminator included, in arrival order, but for the
    // answers of requests and what arrives while a scan runs. A swipe is also cardSwiped(),
    // right after.
    void messageReceived(const QString &message);
    // A message that carries a card swipe (CardSwipe::isSwipe()).
    void cardSwiped(const velorin::CardSwipe &card);
    // The answer of request() id, and its failure.
    void answered(int id, const QString &answer);
    void requestFailed(int id, int number, const QString &text);
    // The answer of request() id that came after its requestFailed(id, NoAnswer), terminator
    // included (see kLateAnswerGraceMs).
    void lateAnswer(int id, const QString &answer);
    // One port of a scan: port is n of "COM" n; errorNumber and text say why a port was skipped
    // or what broke a try; text is the answer for Answered, the device for Trying.
    void scanProgress(int port, velorin::Reader::ScanStep step, int errorNumber,
                      const QString &text);
    // The port that answered, or -1.
    void scanFinished(int port);
    // OnError and every failed setter or invokable: the library's error number and text.
    void errorOccurred(int number, const QString &text);
    // Right after errorOccurred(1010): the device went away and the port has been closed
    // (open is false). reason names the port, the device and the cause.
    void linkLost(const QString &reason);
    // With reconnect: the lost link is open again, on device (open is true again).
    void linkBack(const QString &device);
    // With reconnect: another device than the lost one stands under the port's name, and is
    // not opened; reason names both. Told once per device; the retrying goes on.
    void linkRefused(const QString &device, const QString &reason);
    void reconnectChanged(bool reconnect);
    void linkStateChanged(velorin::Reader::LinkState state);
    // error() or errorString() changed: a call failed, a later call cleared it, or the receive
    // path reported an error.
    void errorChanged();
    // Right after errorOccurred() for an error of the receive path (OnError: a lost link, an
    // overrun, a message that could not be taken): news no call caused, unlike the failures a
    // call's own result and error() already tell.
    void receiveErrorOccurred(int number, const QString &text);
    // Every message as a value, built once: a swipe (isSwipe()) or any other message, such as
    // an answer (message() alone). requestId: the request it answers (also when it came late),
    // 0 for none. It comes last of a message's signals, after messageReceived() and
    // cardSwiped(), answered() or lateAnswer(); not while a scan runs. A host that shows or
    // forwards messages takes this instead of parsing their text again.
    void received(const velorin::CardSwipe &message, int requestId);
    void directChanged(bool direct);
    void viaServiceChanged(bool viaService);

protected:
    // Holds a deferred delete that arrives while one of the Reader's blocking forms waits.
    bool event(QEvent *event) override;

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
