#pragma once

#include "command_link.h"

namespace velorin {
class Reader;
}

namespace velorin::cli {

// The commands to a reader this process has opened: its request(), its answers and failures.
class ReaderLink : public CommandLink
{
    Q_OBJECT

public:
    explicit ReaderLink(Reader &reader, QObject *parent = nullptr);

    int request(const QString &command, bool withLength, int timeoutMs) override;
    QString incompleteMessage() const override;

    // True while a command is being handed to the reader: what the reader reports meanwhile
    // (errorOccurred) is the request's, and is raised by request().
    bool isSending() const { return m_sending; }

private:
    Reader &m_reader;
    bool m_sending = false;
    int m_failedId = 0; // a request that failed inside request(), before its id was returned
    int m_failedNumber = 0;
    QString m_failedText;
};

} // namespace velorin::cli
