/*
 * Adapts a Reader to the CommandLink interface: commands go down as direct calls, and answers
 * return as signals carrying the request's id. The reader is borrowed and must outlive the link.
 */
#include "reader_link.h"

#include "reader_open.h"

#include <velorin/reader.h>
#include <velorin/runtime_error.h>

namespace velorin::cli {

ReaderLink::ReaderLink(Reader &reader, QObject *parent) : CommandLink(parent), m_reader(reader)
{
    connect(&m_reader, &Reader::received, this, [this](const CardSwipe &message, int id) {
        // Id 0 belongs to no request, so such messages are not passed on.
        if (id != 0)
            Q_EMIT answered(id, message);
    });
    connect(&m_reader, &Reader::requestFailed, this, &CommandLink::failed);
    connect(&m_reader, &Reader::lateAnswer, this, &CommandLink::lateAnswer);
}

int ReaderLink::request(const QString &command, bool withLength, int timeoutMs)
{
    const int id = m_reader.request(command, {.withLength = withLength, .timeoutMs = timeoutMs});
    if (id == 0)
        throw errorOf(m_reader);
    return id;
}

QString ReaderLink::incompleteMessage() const { return m_reader.incompleteMessage(); }

} // namespace velorin::cli
