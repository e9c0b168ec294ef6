#include "local_link.h"

#include "protocol.h"
#include "service_error.h"

#include <QLocalSocket>

namespace velorin::serve {

LocalLink::LocalLink(QLocalSocket *socket, QObject *parent)
    : ClientLink(true, QString(), parent), m_socket(socket)
{
    m_socket->setParent(this);
    // A line longer than the cap is refused before it is all buffered.
    m_socket->setReadBufferSize(kMaxFrameBytes + 1);
    connect(m_socket, &QLocalSocket::readyRead, this, &LocalLink::readLines);
    connect(m_socket, &QLocalSocket::disconnected, this, &LocalLink::finish);
}

void LocalLink::readLines()
{
    while (!isClosing()) {
        const qint64 size = m_socket->bytesAvailable();
        if (size == 0)
            return;
        // peek, so that a line still coming stays where it is until it is whole.
        const QByteArray waiting = m_socket->peek(qMin<qint64>(size, kMaxFrameBytes + 1));
        const qsizetype end = waiting.indexOf('\n');
        if (end < 0) {
            if (waiting.size() > kMaxFrameBytes) {
                closeWith(MessageTooLarge,
                          QStringLiteral("Message too large: a line of more than %1 bytes")
                              .arg(kMaxFrameBytes));
            }
            return;
        }
        m_socket->skip(end + 1);
        const QByteArray line = waiting.first(end);
        if (!line.trimmed().isEmpty())
            Q_EMIT requestReceived(line);
    }
}

void LocalLink::write(const OutgoingText &text)
{
    if (m_socket->state() != QLocalSocket::ConnectedState)
        return;
    m_socket->write(text.line());
}

qint64 LocalLink::waitingBytes() const { return m_socket->bytesToWrite(); }

void LocalLink::close(qint32 number, const QString &)
{
    // A client that reads nothing would hold a polite close for ever.
    if (number == ClientTooSlow)
        m_socket->abort();
    else
        m_socket->disconnectFromServer();
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        finish();
}

} // namespace velorin::serve
