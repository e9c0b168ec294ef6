/*
 * Carries requests and replies over a local socket as lines. Arriving bytes go through the
 * splitter, and each line that is not blank leaves as requestReceived; outgoing texts are written
 * in their line form. The end of the socket, whichever side causes it, is passed on through
 * finish.
 */
#include "local_link.h"

#include "protocol.h"
#include "service_error.h"

#include <QLocalSocket>

namespace velorin::serve {

LocalLink::LocalLink(QLocalSocket *socket, QObject *parent)
    : ClientLink(true, QString(), parent), m_socket(socket), m_splitter(kMaxFrameBytes)
{
    m_socket->setParent(this);
    // What waits unread stays in the kernel's buffer, where it holds the client back.
    m_socket->setReadBufferSize(kMaxFrameBytes + 1);
    connect(m_socket, &QLocalSocket::readyRead, this, &LocalLink::readLines);
    connect(m_socket, &QLocalSocket::disconnected, this, &LocalLink::finish);
}

void LocalLink::readLines()
{
    while (!isClosing() && m_socket->bytesAvailable() > 0) {
        for (const lines::LineSplitter::Line &line : m_splitter.feed(m_socket->readAll())) {
            // Asked again before each line, because a slot that handled the line before may have
            // closed the link.
            if (isClosing())
                return;
            if (line.tooLong) {
                const lines::RequestError error =
                    lines::lineTooLong(lines::Server::Service, kMaxFrameBytes);
                closeWith(error.number, error.text);
                return;
            }
            if (!line.text.trimmed().isEmpty())
                Q_EMIT requestReceived(line.text);
        }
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
    // disconnectFromServer lets waiting bytes go out first, so the socket may still be closing
    // here; the disconnected signal then calls finish later.
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        finish();
}

} // namespace velorin::serve
