// Receive path: the handler of the serial component's SerialActivity. It collects received
// characters until the terminator, stores each complete message as the card data and command
// output, has it parsed into the thread's CardFields and announces it with OnDataReceived.
#include "control/ctlVelorin_p.h"

#include "control/modBluetooth_p.h"

#include <velorin/com_client.h>
#include <velorin/control_site.h>
#include <velorin/runtime_error.h>

#include <QPointer>
#include <QScopeGuard>

#include <new>
#include <utility>

namespace velorin {

void ctlVelorinPrivate::onSerialActivity()
{
    // Nothing may escape into the event loop: every failure becomes OnError.
    try {
        const qint32 code = ctlComClient->EventCode();
        if (code == ComClient::DeviceLost) {
            onDeviceLost();
            return;
        }
        if (code != ComClient::BytesArrived)
            return;
    } catch (...) {
        if (!raiseCurrentFailure())
            return;
    }
    receiveWaiting();
}

bool ctlVelorinPrivate::receiveWaiting()
{
    bool overrun = false;
    try {
        {
            // Read once, whatever happens: bytes framed twice would deliver their messages twice.
            const auto framed = qScopeGuard([this] { ctlComClient->discardInput(); });
            m_strRxBuffer.append(ctlComClient->waitingInput(), m_TermChar, m_rxComplete);
        }
        // Characters waiting for a terminator are bounded; complete messages never count.
        overrun = m_strRxBuffer.bound() > 0 && !m_blnOverrunReported;
        if (m_strRxBuffer.size() < ReceiveFramer::kWaitingLimit)
            m_blnOverrunReported = false;
        else if (overrun)
            m_blnOverrunReported = true;
        // Without a terminator characters are only collected; the timer marks that they are.
        if (m_TermChar.isEmpty() && !m_tmrAsyncRead.isActive())
            m_tmrAsyncRead.start();
    } catch (...) {
        if (!raiseCurrentFailure())
            return false;
    }
    if (!deliverPending())
        return false;
    if (!overrun)
        return true;
    return raiseOnError(ReceiveOverrun,
                        QStringLiteral("Receive buffer overflow on %1: more than %2 characters "
                                       "arrived without a terminator; the oldest were dropped")
                            .arg(ctlComClient->PortName())
                            .arg(ReceiveFramer::kWaitingLimit));
}

bool ctlVelorinPrivate::deliverPending()
{
    // A host handler may run the event loop (a send, a Wait); a nested call then delivers
    // what is left here, so messages always go out in arrival order and once each. Past the
    // depth limit they wait for the handlers above to return: this loop, one level up, takes
    // them in turn.
    while (!m_rxComplete.empty() && m_deliveryDepth < kMaxDeliveryDepth) {
        const QString message = std::move(m_rxComplete.front());
        m_rxComplete.pop_front();
        try {
            if (!deliverMessage(message))
                return false;
        } catch (...) {
            if (!raiseCurrentFailure())
                return false;
        }
    }
    return true;
}

bool ctlVelorinPrivate::deliverMessage(const QString &message)
{
    // The host's handler is all that can destroy the control here: one check serves the whole
    // delivery (every message pays for it).
    const QPointer<const QObject> alive(this);
    m_CardData = message;
    m_CommandOutput = message;
    // Stored counts as complete, whatever happens from here on (unless a handler destroyed the
    // control).
    const auto complete = qScopeGuard([&] {
        if (alive)
            m_blnRxComplete = true;
    });
    ParseReaderMessage(m_CardData,
                       QStringLiteral("|")); // a message that does not parse is still announced
    // The message has already left m_strRxBuffer: what arrives while the handler runs, and the
    // response to a send made from the handler, are kept and delivered in turn.
    if (!g_blnScanning() && site) {
        ++m_deliveryDepth;
        // The caller holds the message until this returns; lastSwipe() reads it there.
        Announcement announced{message, std::nullopt};
        Announcement *outer = std::exchange(m_announced, &announced);
        const auto returned = qScopeGuard([&] {
            if (!alive)
                return;
            --m_deliveryDepth;
            m_announced = outer;
        });
        site->raiseEvent(OnDataReceivedId, {message});
    }
    return !alive.isNull();
}

void ctlVelorinPrivate::startLink()
{
    m_strRxBuffer.clear();
    m_blnOverrunReported = false;
}

bool ctlVelorinPrivate::onDeviceLost()
{
    ++m_linkLosses;
    // The component has closed the port. A partial message can never be completed on a new link.
    startLink();
    QString reason = ctlComClient->lastErrorText();
    if (reason.isEmpty())
        reason = QStringLiteral("The link on %1 was lost").arg(ctlComClient->PortName());
    const bool wasOpen = m_DeviceOpen;
    m_DeviceOpen = ctlComClient->IsOpen();
    if (wasOpen != m_DeviceOpen && !notify(QStringLiteral("DeviceOpen")))
        return false;
    return raiseOnError(LinkLost, reason);
}

bool ctlVelorinPrivate::raiseOnError(qint32 number, const QString &description)
{
    const EventError error = eventErrorFor(number, description);
    const QPointer<const QObject> alive(this);
    try {
        return raiseEvent(OnErrorId, {QVariant::fromValue<qint16>(error.number), error.text});
    } catch (...) {
        // The host's own OnError handler failed; there is nobody left to tell.
        return !alive.isNull();
    }
}

bool ctlVelorinPrivate::raiseCurrentFailure()
{
    try {
        throw;
    } catch (const RuntimeError &e) {
        return raiseOnError(e.number(), e.description());
    } catch (const std::bad_alloc &) {
        return raiseOnError(OutOfMemory, standardErrorText(OutOfMemory));
    } catch (const std::exception &e) {
        return raiseOnError(AutomationError, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return raiseOnError(AutomationError,
                            QStringLiteral("An unknown failure in the receive path"));
    }
}

} // namespace velorin
