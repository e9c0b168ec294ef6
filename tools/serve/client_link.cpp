/*
 * Keeps the rules for sending and closing that all transports share, while subclasses do the
 * actual writing. Once m_closing is set, send() drops its text.
 */
#include "client_link.h"

#include "protocol.h"
#include "service_error.h"

namespace velorin::serve {

ClientLink::ClientLink(bool maySend, QString origin, QObject *parent)
    : QObject(parent), m_maySend(maySend), m_origin(std::move(origin))
{ }

void ClientLink::send(const OutgoingText &text)
{
    if (m_closing || fallenBehind())
        return;
    write(text);
}

bool ClientLink::fallenBehind()
{
    if (m_closing)
        return true;
    // Measured before the new text is queued; exactly 262144 waiting bytes still pass.
    const qint64 waiting = waitingBytes();
    if (waiting <= kMaxWaitingBytes)
        return false;
    closeWith(ClientTooSlow, QStringLiteral("Client too slow: %1 bytes waiting").arg(waiting));
    return true;
}

void ClientLink::closeWith(qint32 number, const QString &text)
{
    if (m_closing)
        return;
    // Set before the signal, so a slot that calls send() or closeWith() returns at once. The error
    // event therefore goes through write() directly.
    m_closing = true;
    Q_EMIT closing(number, text);
    write(OutgoingText(errorEvent(0, number, text)));
    close(number, text);
}

void ClientLink::finish()
{
    m_closing = true;
    if (!std::exchange(m_finished, true))
        Q_EMIT gone();
}

} // namespace velorin::serve
