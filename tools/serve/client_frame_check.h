#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace velorin::serve {

// Follows the frames a WebSocket client sends, fed the bytes of its stream after the handshake
// in any chunks, to tell a frame without a mask: RFC 6455 (5.1) has the server close the
// connection then, and Qt's server does not check. Pure: it only counts header and payload bytes.
class ClientFrameCheck
{
public:
    // False once an unmasked frame has been seen (and from then on).
    bool feed(QByteArrayView bytes);

private:
    unsigned char m_header[14] = {};
    int m_headerSize = 0;      // header bytes gathered of the frame under way
    quint64 m_payloadLeft = 0; // payload bytes of the current frame still to pass
    bool m_unmasked = false;
};

} // namespace velorin::serve
