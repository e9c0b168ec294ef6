/*
 * Builds the frame front to back in one buffer: type byte, length, payload.
 */
#include "websocket_frame.h"

namespace velorin::serve {

QByteArray webSocketTextFrame(QByteArrayView payload)
{
    constexpr char kFinalText = char(0x81);
    const auto size = quint64(payload.size());
    QByteArray frame;
    // Ten is the longest header: 1 + 1 + 8 bytes.
    frame.reserve(payload.size() + 10);
    frame += kFinalText;
    if (size < 126) {
        frame += char(size);
    } else if (size <= 0xffff) {
        // 126 announces two length bytes, high byte first: 300 becomes 126, 1, 44.
        frame += char(126);
        frame += char(size >> 8);
        frame += char(size & 0xff);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((size >> shift) & 0xff);
    }
    frame += payload;
    return frame;
}

} // namespace velorin::serve
