/*
 * Hands commands to a Reader and splits its failures by time: what goes wrong while request() is
 * still running is thrown from it, and what goes wrong later is emitted as failed() with the
 * request's id. Answers are relayed as they come.
 */
#include "reader_link.h"

#include "reader_open.h"

#include <velorin/reader.h>
#include <velorin/runtime_error.h>

namespace velorin::cli {

ReaderLink::ReaderLink(Reader &reader, QObject *parent) : CommandLink(parent), m_reader(reader)
{
    connect(&m_reader, &Reader::answered, this, &CommandLink::answered);
    connect(&m_reader, &Reader::requestFailed, this,
            [this](int id, int number, const QString &text) {
                // The caller has no id yet to match a failed() with, so the failure is kept here
                // and request() throws it.
                if (m_sending) {
                    m_failedId = id;
                    m_failedNumber = number;
                    m_failedText = text;
                    return;
                }
                Q_EMIT failed(id, number, text);
            });
}

int ReaderLink::request(const QString &command, bool withLength, int timeoutMs)
{
    int id = 0;
    m_sending = true;
    m_failedId = 0;
    std::optional<RuntimeError> refused = firstError(m_reader, [&] {
        m_reader.setResponseTimeout(timeoutMs);
        id = m_reader.request(command, withLength);
    });
    m_sending = false;
    // A command that cannot be written fails inside request(), before its id is known.
    if (!refused && m_failedId != 0 && m_failedId == id)
        refused = RuntimeError(m_failedNumber, m_failedText);
    if (refused)
        throw *refused;
    // Id 0 without a reported error still counts as a refusal, so a returned id is never 0.
    if (id == 0)
        raiseError(AutomationError, QStringLiteral("the reader refused the command"));
    return id;
}

QString ReaderLink::incompleteMessage() const { return m_reader.incompleteMessage(); }

} // namespace velorin::cli
