#pragma once

#include <QByteArray>

namespace velorin::serve {

// One JSON text on its way to clients, with the form each transport sends (a WebSocket text
// frame, a line), each made once on first use however many clients take it.
class OutgoingText
{
public:
    explicit OutgoingText(QByteArray json) : m_json(std::move(json)) { }

    const QByteArray &json() const { return m_json; }
    const QByteArray &webSocketFrame() const;
    const QByteArray &line() const;

private:
    QByteArray m_json;
    mutable QByteArray m_frame;
    mutable QByteArray m_line;
};

} // namespace velorin::serve
