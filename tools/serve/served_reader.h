#pragma once

#include "service_metrics.h"

#include <velorin/reader.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <optional>

namespace velorin {
class PortMap;
}

namespace velorin::serve {

class ClientLink;

// One reader the service owns: opened (tried again until it opens), and opened again by the
// reader whenever its link comes back on the same device; its messages announced to the
// service; the requests of every client served one at a time, each answer to the client that
// asked.
class ServedReader : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Open, Lost };

    ServedReader(qint32 port, const PortMap *map, const QString &lineSettings, QObject *parent);

    qint32 port() const { return m_port; }
    State state() const { return m_state; }
    // The reader's device; while it is lost or not open yet, the one its port names (the device
    // it waits for), so that a client can tell which reader the port is.
    QString device() const;
    // Why it is not open (number 0 when it is).
    std::pair<qint32, QString> error() const { return {m_errorNumber, m_errorText}; }
    qsizetype queued() const { return qsizetype(m_queue.size()) + (m_inFlight ? 1 : 0); }
    // The character that ends the reader's messages (a command must not hold it).
    QString terminator() const { return m_reader.terminator(); }
    // What the ports folder names the reader by (usb:..., bt:...), when not by its device.
    QString identity() const;
    const ReaderCounters &counters() const { return m_counters; }
    // When the reader last sent anything, in ms since the epoch; 0 before it did.
    qint64 lastActivity() const { return m_lastActivity; }

    // Opens the port now, and keeps trying while it cannot.
    void start();

    // Sends the command once the requests before it are answered; the reply goes to client.
    // A client that goes while its command is on the line ends that wait, so that it holds
    // nobody else up; an answer that still comes is dropped. An answer that comes after the
    // time-out goes to the client that asked only, as a late message event.
    void enqueue(ClientLink *client, const QJsonValue &id, const QString &command, bool withLength,
                 int timeoutMs);

    static QString stateName(State state);

Q_SIGNALS:
    // A JSON event for every client subscribed to this port.
    void announce(qint32 port, const QByteArray &event);
    // Another device stands under the port's name where the lost reader was: not opened.
    void linkRefused(qint32 port, const QString &device, const QString &reason);
    // A record for the service's log (service_log.h).
    void logged(const QJsonObject &record);

private:
    struct Pending
    {
        QPointer<ClientLink> client;
        QJsonValue id;
        QString command;
        bool withLength = true;
        int timeoutMs = 0;
        int readerId = 0;
    };

    void tryOpen();
    // A message of the reader: an answer to the request in flight (readerId), else an event.
    void onMessage(const CardSwipe &message, int readerId);
    void onLinkLost(const QString &reason);
    void onLinkBack(const QString &device);
    void reportOtherDevice(const QString &device, const QString &reason);
    void startNext();
    void reply(Pending &request, qint32 outcome, const QByteArray &json);
    // The request on the line, no longer watched for its client leaving.
    Pending takeInFlight();
    void answer(int readerId, const CardSwipe &message);
    void refuse(int readerId, int number, const QString &text);
    void lateAnswer(int readerId, const QString &text);

    qint32 m_port;
    Reader m_reader;
    State m_state = State::Closed;
    qint32 m_errorNumber = 0;
    QString m_errorText;
    QTimer m_retry; // until the first open
    const PortMap *m_map;
    ReaderCounters m_counters;
    qint64 m_lastActivity = 0;
    std::deque<Pending> m_queue;
    std::optional<Pending> m_inFlight;
    QMetaObject::Connection m_inFlightGone; // its client leaving
    std::optional<Pending> m_owed;          // the last request whose time-out passed
};

} // namespace velorin::serve
