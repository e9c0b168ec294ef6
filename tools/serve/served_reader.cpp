#include "served_reader.h"

#include "client_link.h"
#include "protocol.h"
#include "service_log.h"

#include <velorin/card_number_mask.h>
#include <velorin/ctlVelorin.h>
#include <velorin/port_map.h>
#include <velorin/runtime_error.h>

#include <QDateTime>

namespace velorin::serve {

namespace {

// How often a port that did not open at the start is tried again (once open, the reader
// reconnects by itself): soon after a Bluetooth reader is in range, without a busy loop.
constexpr int kRetryIntervalMs = 500;

} // namespace

ServedReader::ServedReader(qint32 port, const PortMap *map, const QString &lineSettings,
                           QObject *parent)
    : QObject(parent), m_port(port), m_map(map)
{
    if (map)
        m_reader.setPortMap(map);
    if (!lineSettings.isEmpty())
        m_reader.setLineSettings(lineSettings);
    // The service owns its ports: never through a service, least of all itself.
    m_reader.setDirect(true);
    // A lost link is opened again by the reader itself, on the same device only.
    m_reader.setReconnect(true);
    m_retry.setInterval(kRetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &ServedReader::tryOpen);
    connect(&m_reader, &Reader::received, this, &ServedReader::onMessage);
    connect(&m_reader, &Reader::linkLost, this, &ServedReader::onLinkLost);
    connect(&m_reader, &Reader::linkBack, this, &ServedReader::onLinkBack);
    connect(&m_reader, &Reader::linkRefused, this, &ServedReader::reportOtherDevice);
    connect(&m_reader, &Reader::requestFailed, this, &ServedReader::refuse);
    connect(&m_reader, &Reader::lateAnswer, this, &ServedReader::lateAnswer);
    connect(&m_reader, &Reader::receiveErrorOccurred, this,
            [this](int number, const QString &text) {
                // A lost link is told as a link event; the others as they come.
                if (number != LinkLost)
                    Q_EMIT announce(m_port, errorEvent(m_port, number, text));
            });
}

QString ServedReader::stateName(State state)
{
    switch (state) {
    case State::Open: return QStringLiteral("open");
    case State::Lost: return QStringLiteral("lost");
    case State::Closed: break;
    }
    return QStringLiteral("closed");
}

QString ServedReader::identity() const
{
    const std::optional<PortEntry> entry =
        (m_map ? *m_map : PortMap()).entryFor(QStringLiteral("COM%1").arg(m_port));
    return entry ? portIdentity(*entry) : QString();
}

QString ServedReader::device() const
{
    if (QString open = m_reader.devicePath(); !open.isEmpty())
        return open;
    const std::optional<PortEntry> entry =
        (m_map ? *m_map : PortMap()).entryFor(QStringLiteral("COM%1").arg(m_port));
    return entry ? entry->devicePath : QString();
}

void ServedReader::start()
{
    // Set before the first try, so that a request refused while the port is still opening carries
    // a real error rather than number 0.
    m_errorNumber = DeviceUnavailable;
    m_errorText = QStringLiteral("COM%1 is not open yet").arg(m_port);
    tryOpen();
}

void ServedReader::tryOpen()
{
    m_reader.setPort(qint16(m_port));
    if (m_reader.error() != Reader::NoError || !m_reader.setOpen(true)) {
        const qint32 number = m_reader.error();
        const QString text = m_reader.errorString();
        // Told once for each reason, not at every try.
        if (number != m_errorNumber || text != m_errorText)
            Q_EMIT logged(log::readerRefused(m_port, number, text));
        m_errorNumber = number;
        m_errorText = text;
        if (!m_retry.isActive())
            m_retry.start();
        return;
    }
    m_retry.stop();
    m_state = State::Open;
    m_errorNumber = 0;
    m_errorText.clear();
    Q_EMIT logged(log::readerOpened(m_port, m_reader.devicePath(), identity()));
    startNext();
}

void ServedReader::onLinkBack(const QString &device)
{
    m_state = State::Open;
    m_errorNumber = 0;
    m_errorText.clear();
    ++m_counters.linkReturns;
    Q_EMIT logged(log::readerBack(m_port, device));
    Q_EMIT announce(m_port, linkBackEvent(m_port, device));
    startNext();
}

void ServedReader::reportOtherDevice(const QString &device, const QString &reason)
{
    // The reader tells it once per device that stands in the lost one's place.
    m_errorNumber = DeviceUnavailable;
    m_errorText = reason;
    Q_EMIT logged(log::readerRefused(m_port, DeviceUnavailable, reason));
    Q_EMIT linkRefused(m_port, device, reason);
    Q_EMIT announce(m_port, linkRefusedEvent(m_port, device, reason));
}

void ServedReader::onMessage(const CardSwipe &message, int readerId)
{
    if (readerId != 0) {
        answer(readerId, message);
        return;
    }
    ++(message.isSwipe() ? m_counters.swipes : m_counters.messages);
    m_lastActivity = QDateTime::currentMSecsSinceEpoch();
    Q_EMIT announce(m_port,
                    message.isSwipe() ? swipeEvent(m_port, message)
                                      : messageEvent(m_port, message.message()));
}

void ServedReader::onLinkLost(const QString &reason)
{
    m_state = State::Lost;
    m_errorNumber = LinkLost;
    m_errorText = reason;
    ++m_counters.linkLosses;
    Q_EMIT logged(log::readerLost(m_port, reason));
    Q_EMIT announce(m_port, linkLostEvent(m_port, reason));
    // The request in flight has failed through the reader; those still waiting fail here.
    for (Pending &request : std::exchange(m_queue, {}))
        reply(request, LinkLost, replyError(request.id, LinkLost, reason));
}

void ServedReader::enqueue(ClientLink *client, const QJsonValue &id, const QString &command,
                           bool withLength, int timeoutMs)
{
    Pending request{client, id, command, withLength, timeoutMs, 0};
    if (m_state != State::Open) {
        reply(request, m_errorNumber, replyError(id, m_errorNumber, m_errorText));
        return;
    }
    m_queue.push_back(std::move(request));
    startNext();
}

void ServedReader::startNext()
{
    while (!m_inFlight && !m_queue.empty() && m_state == State::Open) {
        Pending next = std::move(m_queue.front());
        m_queue.pop_front();
        if (!next.client
            || next.client->isClosing()) // gone while it waited: nothing is sent for it
            continue;
        const int readerId = m_reader.request(
            next.command, {.withLength = next.withLength, .timeoutMs = next.timeoutMs});
        if (readerId == 0) {
            reply(next, m_reader.error(),
                  replyError(next.id, m_reader.error(), m_reader.errorString()));
            continue;
        }
        next.readerId = readerId;
        m_inFlightGone = connect(next.client, &ClientLink::gone, this,
                                 [this, readerId] { m_reader.cancelRequest(readerId); });
        m_inFlight = std::move(next);
    }
}

ServedReader::Pending ServedReader::takeInFlight()
{
    disconnect(m_inFlightGone);
    Pending done = std::move(*m_inFlight);
    m_inFlight.reset();
    return done;
}

void ServedReader::reply(Pending &request, qint32 outcome, const QByteArray &json)
{
    ++m_counters.requests[outcome];
    if (!request.client)
        return;
    --request.client->unanswered;
    request.client->send(json);
}

void ServedReader::answer(int readerId, const CardSwipe &message)
{
    if (!m_inFlight || m_inFlight->readerId != readerId)
        return;
    Pending done = takeInFlight();
    // A client gone meanwhile: its answer is dropped, never shown to the others.
    m_lastActivity = QDateTime::currentMSecsSinceEpoch();
    reply(done, 0, answerReply(done.id, message.message()));
    startNext();
}

void ServedReader::refuse(int readerId, int number, const QString &text)
{
    if (!m_inFlight || m_inFlight->readerId != readerId)
        return;
    Pending done = takeInFlight();
    reply(done, number, replyError(done.id, number, text));
    if (number == NoAnswer)
        m_owed = done;
    startNext();
}

void ServedReader::lateAnswer(int readerId, const QString &text)
{
    if (!m_owed || m_owed->readerId != readerId)
        return;
    const Pending owed = *std::exchange(m_owed, std::nullopt);
    // The asker's alone, as its answer would have been; nobody's once it has gone.
    if (owed.client)
        owed.client->send(lateAnswerEvent(m_port, maskReaderMessage(text), owed.id));
}

} // namespace velorin::serve
