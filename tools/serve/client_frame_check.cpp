/*
 * Walks a client's frames by alternating between gathering a header and skipping its payload. The
 * state lives in the object, so a chunk may end anywhere, even inside a header.
 */
#include "client_frame_check.h"

namespace velorin::serve {

namespace {

// The header's length once its first two bytes are known: 2, the extended length (0, 2 or 8
// bytes) and the mask key (4 bytes, when masked).
int headerLength(unsigned char second)
{
    // Codes 126 and 127 announce a 2- or 8-byte length. A masked frame with code 126 has 2 + 2 + 4
    // = 8 header bytes; the longest is 14, the size of m_header.
    const int code = second & 0x7F;
    return 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

} // namespace

bool ClientFrameCheck::feed(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (!m_unmasked && at < bytes.size()) {
        if (m_payloadLeft > 0) {
            const auto skipped =
                qsizetype(qMin<quint64>(m_payloadLeft, quint64(bytes.size() - at)));
            m_payloadLeft -= quint64(skipped);
            at += skipped;
            continue;
        }
        m_header[m_headerSize++] = static_cast<unsigned char>(bytes[at++]);
        if (m_headerSize < 2)
            continue;
        // The second byte already holds the mask bit, so the verdict need not wait for the rest.
        if (!(m_header[1] & 0x80)) {
            m_unmasked = true;
            break;
        }
        if (m_headerSize < headerLength(m_header[1]))
            continue;
        const int code = m_header[1] & 0x7F;
        quint64 length = quint64(code);
        if (code >= 126) {
            length = 0;
            // Big-endian: bytes 0x01 0x00 give 256.
            for (int i = 2; i < (code == 126 ? 4 : 10); ++i)
                length = (length << 8) | m_header[i];
        }
        m_payloadLeft = length;
        m_headerSize = 0;
    }
    return !m_unmasked;
}

} // namespace velorin::serve
