#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace velorin::serve {

// One whole text message as a server sends it on a WebSocket (RFC 6455, 5.2): a final frame,
// unmasked, its length in the shortest of the three forms. A server's frame is the same bytes
// for every client, so an event is framed once however many clients take it. Pure.
QByteArray webSocketTextFrame(QByteArrayView payload);

} // namespace velorin::serve
