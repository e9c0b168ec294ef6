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

private:
    Reader &m_reader;
};

} // namespace velorin::cli
