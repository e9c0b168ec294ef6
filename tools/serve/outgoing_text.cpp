/*
 * Makes each transport's form when first asked for and keeps it; an empty member means not made
 * yet.
 */
#include "outgoing_text.h"

#include "websocket_frame.h"

namespace velorin::serve {

const QByteArray &OutgoingText::webSocketFrame() const
{
    if (m_frame.isEmpty())
        m_frame = webSocketTextFrame(m_json);
    return m_frame;
}

const QByteArray &OutgoingText::line() const
{
    if (m_line.isEmpty())
        m_line = m_json + '\n';
    return m_line;
}

} // namespace velorin::serve
