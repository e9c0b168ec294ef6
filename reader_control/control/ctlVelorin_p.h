#pragma once

#include <velorin/card_swipe.h>
#include <velorin/ctlVelorin.h>

#include "serial/receive_framer_p.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace velorin {

// The access rules of the control's properties.
enum class AccessRule { Setting, RunTimeRead, NeverWritten, DeviceOpen };

class ctlVelorinPrivate : public QObject
{
    Q_OBJECT
public:
    explicit ctlVelorinPrivate(ctlVelorin *control, ControlSite *site);
    ~ctlVelorinPrivate() override;

    // The private side of a control, for units and tests inside the library's build.
    static ctlVelorinPrivate *get(ctlVelorin &control) { return control.d.get(); }

    // Raises 387 / 382 as the rule says for the current user mode.
    void checkGet(AccessRule rule) const;
    void checkPut(AccessRule rule) const;
    bool userMode() const;

    // A host may destroy the control from any handler the control calls (a notice, an event) and
    // from anything that runs inside one of its waits. Every call out to the host therefore
    // returns whether the control still exists; the members on the stack return at once when it
    // does not, touching nothing of it (they return the caller's own values only).
    bool notify(const QString &propertyName) const;
    bool raiseEvent(qint32 eventId, const QVariantList &arguments) const;

    // Receive path: the handler of the component's SerialActivity. The functions below return
    // false when a handler destroyed the control.
    void onSerialActivity();
    // Takes the characters waiting in the component through the receive path.
    bool receiveWaiting();
    // Stores, parses and announces the complete messages waiting in m_rxComplete, oldest first.
    bool deliverPending();
    // Stores, parses and announces one complete message.
    bool deliverMessage(const QString &message);
    bool onDeviceLost();
    // A link begins (the port opened, or another port named): characters of an earlier link
    // that wait for their terminator could only corrupt its first message.
    void startLink();
    // Raises OnError with the number made to fit 16 bits; a host handler that fails is ignored.
    bool raiseOnError(qint32 number, const QString &description);
    // The current failure (inside a catch block) raised as OnError.
    bool raiseCurrentFailure();

    // Handlers that run a loop (a wait, a send, a modal dialog) let further messages in, one
    // level deeper each. Past this depth messages stay queued, in order, and go out as the
    // handlers above them return, so a stream of messages cannot exhaust the stack.
    static constexpr int kMaxDeliveryDepth = 16;

    // Sending and waiting. How a wait ended: done() held, its time passed, the application
    // (or the thread's event loop) was told to quit, or a handler destroyed the control.
    enum class WaitEnd { Done, TimedOut, Quitting, Destroyed };
    bool sendAndWait(QString &lpstrData, bool insertLength, WaitEnd *end = nullptr);
    bool sendAndCollect(const QString &lpstrData, QVariant &lpstrResult, bool insertLength);
    // Processes the thread's events until done() says so, the clock reaches deadline, or the
    // thread's event loops are told to quit. Between passes it sleeps until the next event or
    // the deadline.
    WaitEnd waitUntil(double deadline, const std::function<bool()> &done);
    // The passes of a wait, run inside loop (which the quitting application ends).
    WaitEnd processEventsUntil(const QEventLoop &loop, double deadline,
                               const std::function<bool()> &done);

    ctlVelorin *q;
    ControlSite *site;
    Clock *clock;

    // Instance members, in declaration order. A fresh instance holds zeros until the container
    // initialises or reads its properties.
    bool m_Enabled = false;
    QString m_CardData;
    QString m_CommandOutput;
    QString m_DeviceSettings;
    bool m_DeviceOpen = false;
    qint32 m_RXTimeOut = 0;
    QString m_TermChar;
    // The receive buffer: the characters waiting for their terminator, and the framing rules.
    ReceiveFramer m_strRxBuffer;
    qint16 m_DevicePort = 0;
    bool m_blnRxComplete = false;
    qint16 m_intSendTimeOut = 0;

    // Messages cut from m_strRxBuffer and not yet announced.
    std::deque<QString> m_rxComplete;
    // The message a delivery announces and its value, built by the first lastSwipe() of the
    // delivery and kept for the next: one value a message, however many hosts ask.
    struct Announcement
    {
        const QString &message;
        std::optional<CardSwipe> swipe;
    };
    // Handlers of OnDataReceived running now, one inside the other, and the message the
    // innermost of them was given (lastSwipe()), held by the delivery that announces it.
    int m_deliveryDepth = 0;
    Announcement *m_announced = nullptr;
    bool m_blnOverrunReported = false;
    // Counts lost links, so a wait can tell that the link went away while it waited.
    quint32 m_linkLosses = 0;

    std::unique_ptr<ComClient> ctlComClient;
    QTimer m_tmrAsyncRead;
    QTimer m_tmrSyncRead;

    qint32 m_widthTwips = 855;
    qint32 m_heightTwips = 855;
};

// The defaults a newly placed control takes, also handed to the host's store with every read
// and write. Their C++ types are the types the store sees: the numeric ones are 16-bit
// Integers, also where the member is 32-bit or a Boolean.
inline constexpr bool m_def_Enabled = true;
inline const QString m_def_CardData;
inline const QString m_def_CardDataMasked;
inline const QString m_def_DeviceSerialNum;
inline const QString m_def_DUKPTKSN;
inline const QString m_def_FSignData;
inline constexpr qint16 m_def_FSignLen = 0;
inline constexpr qint16 m_def_FSignStatus = 0;
inline constexpr qint16 m_def_DeviceOpen = 0;
inline constexpr qint16 m_def_SessionID = 0;
inline const QString m_def_CommandOutput;
inline constexpr qint16 m_def_Track1Length = 0;
inline constexpr qint16 m_def_Track1LengthMasked = 0;
inline constexpr qint16 m_def_Track2Length = 0;
inline constexpr qint16 m_def_Track2LengthMasked = 0;
inline constexpr qint16 m_def_Track3Length = 0;
inline constexpr qint16 m_def_Track3LengthMasked = 0;
inline const QString m_def_DeviceSettings = QStringLiteral("9600,N,8,1");
inline constexpr qint16 m_def_DevicePort = 1;
inline constexpr qint16 m_def_RXTimeOut = 500;
inline const QString m_def_TermChar = QStringLiteral("\r");
inline constexpr qint32 kControlSizeTwips = 855;

} // namespace velorin
