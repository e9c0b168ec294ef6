// Feeds arbitrary reader output to the parser and to every extraction on top of it.
// Only RuntimeError may leave the extraction functions; the parser must not throw at all.
#include "message/reader_message_parser_p.h"
#include "message/track_extraction_p.h"

#include <velorin/runtime_error.h>

#include <QString>
#include <QVariant>

#include <cstdint>
#include <cstdlib>

using namespace velorin;

namespace {

template <typename Extraction>
void tolerateRuntimeErrors(Extraction &&extraction)
{
    try {
        extraction();
    } catch (const RuntimeError &) { }
}

// The relations a complete parse guarantees.
void checkCompleteParse(const CardFields &f)
{
    const bool consistent = f.Track1LengthMasked == f.Track1Masked.size()
        && f.Track2LengthMasked == f.Track2Masked.size()
        && f.Track3LengthMasked == f.Track3Masked.size()
        && f.Track1Length * 2 - f.Track1.size() <= 1 && f.Track1.size() - f.Track1Length * 2 <= 1
        && (f.Track1Masked.isEmpty() || f.Track1Masked.startsWith(u'%')) && f.TailChars.size() <= 4;
    if (!consistent)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString message =
        QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    // A record of its own for every input, so no input depends on the ones before it.
    CardFields f;
    if (parseReaderMessage(message, QStringLiteral("|"), f))
        checkCompleteParse(f);

    // The first bytes also choose a separator of one or two characters.
    if (size >= 2)
        parseReaderMessage(message.mid(2), message.left(1 + data[0] % 2), f);

    for (qint16 track = -1; track <= 6; ++track)
        tolerateRuntimeErrors([&] { SelectTrack(track, message, f.Track1, f.Track2, f.Track3); });
    tolerateRuntimeErrors([&] { ExtractFirstName(f.Track1); });
    tolerateRuntimeErrors([&] { ExtractLastName(f.Track1); });
    tolerateRuntimeErrors([&] { ExtractFirstName(f.CardDataMasked); });
    tolerateRuntimeErrors([&] { ExtractLastName(f.CardDataMasked); });
    tolerateRuntimeErrors([&] { SessionIdHex(f.SessionID); });

    if (size >= 6) {
        // Parameters from the head of the input, the element search over the rest.
        const QString refChar = message.mid(3, 1 + data[0] % 3);
        const QString numDigits = message.mid(4, data[1] % 4);
        const qint16 displacement = qint16(data[2] | (data[3] << 8));
        const QVariant direction = (data[5] % 3 == 0)
            ? QVariant(bool(data[5] & 8))
            : QVariant::fromValue<qint16>(qint16(data[5]) - 128);
        const QString text = message.mid(6);
        tolerateRuntimeErrors(
            [&] { ExtractElement(text, refChar, displacement, numDigits, nullptr); });
        tolerateRuntimeErrors(
            [&] { ExtractElement(text, refChar, displacement, numDigits, &direction); });
        tolerateRuntimeErrors(
            [&] { ExtractElement(f.Track2, refChar, displacement, numDigits, &direction); });
    }
    return 0;
}
