// Following a client's frames for the mask bit, fed in every way a connection splits them.
#include "client_frame_check.h"

#include <gtest/gtest.h>

#include <QByteArray>

using velorin::serve::ClientFrameCheck;

namespace {

// A frame as a client writes it: FIN, the opcode, the length in its shortest form, then a mask
// key when masked (the payload is not masked with it: only its length matters here).
QByteArray frame(quint8 opcode, qsizetype length, bool masked)
{
    QByteArray bytes(1, char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    if (length < 126) {
        bytes += char(maskBit | char(length));
    } else if (length < 65536) {
        bytes += char(maskBit | 126);
        bytes += char(length >> 8);
        bytes += char(length & 0xFF);
    } else {
        bytes += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes += char((quint64(length) >> shift) & 0xFF);
    }
    if (masked)
        bytes += QByteArray("\x80\x00\x80\x00", 4); // mask bytes that look like headers
    // A payload of header-like bytes: unmasked-looking if it were taken for a header.
    return bytes + QByteArray(length, char(0x81));
}

TEST(ClientFrameCheckTest, AnUnmaskedFrameIsToldWhereverTheStreamIsCut)
{
    const QByteArray masked = frame(0x1, 5, true) + frame(0x9, 125, true) + frame(0x2, 126, true)
        + frame(0x1, 70000, true) + frame(0x1, 0, true);
    const struct
    {
        const char *name;
        QByteArray stream;
        bool good;
    } cases[] = {
        {"masked frames of every length form", masked, true},
        {"an unmasked text frame", frame(0x1, 5, false), false},
        {"an unmasked ping after masked frames", masked + frame(0x9, 4, false), false},
        {"an unmasked frame with a 16-bit length", frame(0x1, 300, false), false},
        {"an unmasked close", frame(0x8, 2, false), false},
    };
    for (const auto &[name, stream, good] : cases) {
        for (const qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(7), stream.size()}) {
            ClientFrameCheck check;
            bool result = true;
            for (qsizetype at = 0; at < stream.size(); at += chunk)
                result =
                    check.feed(QByteArrayView(stream).sliced(at, qMin(chunk, stream.size() - at)));
            EXPECT_EQ(result, good) << name << ", in chunks of " << chunk;
            EXPECT_EQ(check.feed(frame(0x1, 1, true)), good) << name << ": after it";
        }
    }
}

} // namespace
