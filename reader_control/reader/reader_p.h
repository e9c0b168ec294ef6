#pragma once

#include "reader/device_watch_p.h"
#include "reader/service_backend_p.h"

#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>
#include <velorin/reader.h>
#include <velorin/runtime_error.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velorin {

// The Reader's side of its control: the control's site (run time, nothing saved), the
// properties as last announced, the requests on their way and the scan that runs.
class ReaderPrivate final : public ControlSite
{
public:
    explicit ReaderPrivate(Reader *reader);

    void propertyChanged(const QString &name) override
    {
        // The control closes the port on a lost link, and says so, before it raises the error:
        // with reconnect on, the link is retrying from this first notice on.
        if (reconnect && !hostCall && !scan.running && open && name == QLatin1String("DeviceOpen")
            && !control->DeviceOpen())
            retrying = true;
        if (!holdingNotices)
            sync();
    }
    void raiseEvent(qint32 eventId, const QVariantList &arguments) override;

    // Runs control members; a run-time error becomes errorOccurred(), after undo has put back
    // what the members changed (a failing undo is reported next). Either way the change signals
    // follow what changed. True when the members succeeded.
    bool attempt(const std::function<void()> &members, const std::function<void()> &undo = {});
    // errorOccurred(), or during a declarative setup the error kept for endSetup(). The call's
    // first failure is its outcome (error()); one that follows, such as a failing undo, is only
    // told.
    void fail(qint32 number, const QString &text);
    // At the start of each call: error() back to NoError. False when a handler of
    // errorChanged() destroyed the Reader.
    bool beginCall();
    // error() takes number and text, with errorChanged(); false when a handler destroyed the
    // Reader.
    bool setError(qint32 number, const QString &text);
    // The port's state whichever way it is reached: through velorin serve, or directly.
    bool isOpen() const { return service ? serviceOpen : control->DeviceOpen(); }
    // A message that is no answer: lastMessage, card, messageReceived(), cardSwiped(),
    // received(), in that order, whichever way it came.
    void announceMessage(const QString &message, const CardSwipe &swipe);
    // An error of the receive path (OnError), whichever way it came; a lost link also fails the
    // requests and, with reconnect, starts the retrying.
    void announceReceiveError(qint32 number, const QString &text);
    // Emits the change signal of every property whose value differs from the last one
    // announced. The control notifies some changes (a put, a lost link) and makes others
    // silently (a message, a lost link), so the Reader compares after each of them. False when
    // a handler destroyed the Reader.
    bool sync();

    // Requests (reader_requests.cpp). framed: the command as it goes on the line.
    struct Request
    {
        int id;
        QString framed;
        int timeoutMs;   // how long its answer is awaited once it is written
        QString command; // as the host gave it, for velorin serve, which frames it itself
        bool withLength = true;
        qint64 serviceId = 0; // its "send" request, once written through the service
    };
    // Frames command, or fails with errorOccurred() (5, 6, 8018) and gives nothing.
    std::optional<QString> framedForSending(const QString &command, bool withLength);
    // Writes the oldest request and starts waiting for its answer; when it cannot be written
    // it is dropped and the error given.
    std::optional<RuntimeError> writeOldest();
    // Writes the oldest request when none is on the line and no answer is owed; those that
    // cannot be written fail.
    void startNextRequest();
    bool lineFree() const;
    // The message that answers the request on the line; false when it is none.
    bool takeAnswer(const QString &message, const CardSwipe &swipe);
    // The answer owed to a request that stopped waiting: lateAnswer(); false when it is none.
    bool takeLateAnswer(const QString &message, const CardSwipe &swipe);
    void announceAnswer(void (Reader::*signal)(int, const QString &), int id,
                        const QString &message, const CardSwipe &swipe);
    // Request id stopped waiting after waitedMs: its answer is owed for the grace time.
    void oweAnswer(int id, int waitedMs, qint64 serviceId);
    void onOwedAnswerMissing();
    // Every request waiting or on the line fails with number and text; nothing is owed.
    void failRequests(qint32 number, const QString &text);
    void onAnswerTimedOut();
    // The request on the line fails with number and text; the next goes out.
    void failAnswerAwaited(qint32 number, const QString &text);

    // Marks the host's own call that opens, closes or moves the port, until the scope ends
    // (unless a handler destroyed the Reader meanwhile).
    auto hostCallScope()
    {
        hostCall = true;
        return qScopeGuard([this, alive = QPointer<Reader>(q)] {
            if (alive)
                hostCall = false;
        });
    }
    // Through velorin serve (reader_service.cpp): the one place that chooses how a port opens.
    struct ServiceOpening
    {
        // NotServed: the port is opened directly; Refused: the service holds it and could not
        // give it (number, text).
        enum Outcome { NotServed, Opened, Refused } outcome = NotServed;
        qint32 number = 0;
        QString text;
        QString trouble; // a service there that did not answer, for a direct failure's text
    };
    // Subscribes to the port through the service when it serves it (the same device), unless
    // direct; connected: a connection already made (a scan's), else one is made. Tells nothing
    // but the change signals of an open port.
    ServiceOpening openThroughService(std::unique_ptr<ServiceBackend> connected = {});
    // A connection to the service, when one answers and this Reader may use it.
    std::unique_ptr<ServiceBackend> connectToService(QString *trouble);
    bool servesOurDevice(const ServiceBackend::ServedPort &served) const;
    // A direct opening's error for "COM" number: when it found the port in use and velorin serve is
    // what holds it, the same number and text with the service named and how to share the port.
    RuntimeError toldWhenServed(const RuntimeError &inUse, qint32 number) const;
    // Ends the subscription (the connection goes); tells nothing.
    void closeService();
    static void dropConnection(ServiceBackend *&backend);
    // message, which came through the service, is lastMessage now.
    void tookFromService(const QString &message);
    void onServiceMessage(const QString &text, bool late, qint64 request);
    void onServiceReply(qint64 serviceId, bool ok, const QString &answer, qint32 number,
                        const QString &text);
    void onServiceLinkLost(const QString &reason);
    void onServiceLinkBack(const QString &device);
    void onServiceGone(const QString &text);
    // How long a request through the service may wait past its own time-out for the service's
    // reply before the service counts as stuck.
    static constexpr int kServiceReplyMarginMs = 2000;
    QString serviceStuckText(int timeoutMs) const;

    // Reconnecting a lost link (reader_reconnect.cpp).
    void startRetrying();
    // The retrying ends with the link open again.
    void endRetrying();
    // Ends the retrying, as a host's own call (open, port, a scan) does; false when a handler
    // destroyed the Reader.
    bool stopRetrying();
    void tryReopen();

    // The scan (reader_scan.cpp).
    // Every present port of the map, or those of only in that order.
    void startScan(int timeoutMs, const QList<int> &only = {});
    void probeNextPort();
    void onProbeAnswered(const QString &message);
    void onProbeSilent();
    void finishScan(int found);

    // Marks one of the blocking forms as running, so a deferred delete posted by a handler
    // inside it is held until the outermost has returned. A handler may still destroy the
    // Reader outright (a delete, its owner's destruction): alive() then reads false and the
    // caller returns without touching it.
    class Waiting
    {
    public:
        explicit Waiting(ReaderPrivate *d) : m_reader(d->q), m_d(d) { ++d->waits; }
        ~Waiting()
        {
            if (m_reader && --m_d->waits == 0 && std::exchange(m_d->deleteHeld, false))
                m_reader->deleteLater();
        }
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;
        bool alive() const { return !m_reader.isNull(); }

    private:
        QPointer<Reader> m_reader;
        ReaderPrivate *m_d;
    };
    // Runs loop (which the caller's signals quit) until it quits, timeoutMs pass (-1: no limit)
    // or the Reader is destroyed; false in that case.
    bool runLoop(QEventLoop &loop, int timeoutMs = -1);

    Reader *q;
    int port = 0;
    QString lineSettings;
    bool open = false;
    QString devicePath;
    QString terminator;
    int responseTimeout = 0;
    QString lastMessage;
    CardSwipe card;
    qint32 error = 0;
    QString errorString;
    bool holdingNotices = false; // while a setter makes several puts that end in one change
    bool settingUp = false;
    bool openWished = false;
    QList<QPair<qint32, QString>> setupErrors; // in the order they happened
    int waits = 0;                             // blocking forms running now, one inside the other
    bool deleteHeld = false;                   // a deferred delete arrived while one ran

    bool reconnect = false;
    bool retrying = false;
    bool hostCall = false; // while the host's own call opens, closes or moves the port
    Reader::LinkState linkState = Reader::LinkState::Closed;
    QTimer retry;
    std::unique_ptr<DeviceWatch> watch; // the lost device's folder and the ports folder
    QString refusedReason;              // the other device last told of
    // The service that held the port went away: the retrying waits for it to come back, and
    // never takes the port itself.
    bool awaitService = false;
    QDeadlineTimer serviceStuck; // a service that did not answer is not asked again meanwhile

    bool direct = false;
    bool ownPortMap = false; // setPortMap(): the service's ports may name other devices
    bool viaService = false; // as last announced
    // While the port is reached through velorin serve: the subscribed connection (a child of
    // the Reader), whether the service's reader is open, and its device.
    ServiceBackend *service = nullptr;
    bool serviceOpen = false;
    QString serviceDevice;
    // The last message came through the service (the control has not seen it).
    bool lastFromService = false;
    QString serviceLastMessage;
    QSet<qint64> plainSends;  // the service's ids of send()'s commands
    qint64 owedServiceId = 0; // of the request owedId

    std::deque<Request> requests; // the first is on the line when answerTimer runs
    int lastRequestId = 0;
    QTimer answerTimer;
    int owedId = 0;   // the request whose answer is still on its way while owedGrace runs
    QTimer owedGrace; // no request is written while it runs

    struct Scan
    {
        bool running = false;
        QList<PortEntry> ports; // those present, in the order they are tried
        qsizetype next = 0;
        int probing = -1; // the port whose answer is awaited, or -1
        int timeoutMs = 0;
        int portBefore = 0;
        QTimer silence;
        ServiceBackend *service = nullptr; // velorin serve, asked once per scan
        qint64 probeId = 0;                // the probe's "send" through it
    } scan;
    bool servedByScan(int number) const;
    void onScanServiceReply(qint64 id, bool ok, const QString &answer, qint32 number,
                            const QString &text);

    // Last, so that it goes first: the control may call its site until it is gone.
    std::unique_ptr<ctlVelorin> control;
};

} // namespace velorin
