#pragma once

#include "client_link.h"
#include "line_splitter.h"

class QLocalSocket;

namespace velorin::serve {

// A client on the Unix socket: one JSON object per line each way.
class LocalLink : public ClientLink
{
    Q_OBJECT

public:
    // Takes the socket over.
    LocalLink(QLocalSocket *socket, QObject *parent);
    QString transport() const override { return QStringLiteral("unix"); }

protected:
    void write(const OutgoingText &text) override;
    qint64 waitingBytes() const override;
    void close(qint32 number, const QString &text) override;

private:
    void readLines();

    QLocalSocket *m_socket;
    lines::LineSplitter m_splitter;
};

} // namespace velorin::serve
