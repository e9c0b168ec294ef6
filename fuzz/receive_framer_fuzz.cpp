// Drives the receive framer with a script of reads, terminator changes, outside clears, bounds
// and synchronous responses, and checks every step against a framer that simply searches the
// whole buffer again.
#include "fuzz_values.h"
#include "serial/receive_framer_p.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <algorithm>
#include <deque>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

// The obvious framer: after each read, cut at every terminator, searching the whole buffer
// from its start again; it remembers nothing between reads.
struct NaiveFramer
{
    QString buffer;
    std::deque<QString> messages;

    void append(const QString &input, const QString &terminator)
    {
        buffer += input;
        if (terminator.size() != 1)
            return;
        qsizetype start = 0;
        for (qsizetype at = buffer.indexOf(terminator); at >= 0;
             at = buffer.indexOf(terminator, start)) {
            messages.push_back(buffer.mid(start, at + 1 - start));
            start = at + 1;
        }
        buffer.remove(0, start);
    }

    qsizetype bound(qsizetype limit)
    {
        const qsizetype excess = buffer.size() - limit;
        if (excess <= 0)
            return 0;
        buffer.remove(0, excess);
        return excess;
    }

    // The synchronous rule, from the empty buffer: complete when the first terminator is the
    // last character; cut to the limit, and an overrun, past it.
    ReceiveFramer::Response collect(const QString &input, const QString &terminator,
                                    qsizetype limit)
    {
        buffer += input;
        if (buffer.size() > limit) {
            buffer.truncate(limit);
            return ReceiveFramer::Response::Overrun;
        }
        const qsizetype first = terminator.size() == 1 ? buffer.indexOf(terminator) : -1;
        return first >= 0 && first == buffer.size() - 1 ? ReceiveFramer::Response::Complete
                                                        : ReceiveFramer::Response::Incomplete;
    }
};

// A few characters only, so terminators turn up often; the bytes choose among them. A read
// holds bytes; a terminator may also be a character no byte can be.
QChar characterOf(quint8 byte, bool anyCharacter)
{
    static const char16_t alphabet[] = {u'\r', u'\n', u'|', u'a', u'0', u'\0', u'\xff', u'\x2028'};
    return QChar(alphabet[byte % (std::size(alphabet) - (anyCharacter ? 0 : 1))]);
}

QString textOf(FuzzedDataProvider &input, size_t length, bool anyCharacter = false)
{
    QString text;
    for (const quint8 byte : input.ConsumeBytes<quint8>(length))
        text += characterOf(byte, anyCharacter);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    ReceiveFramer framer;
    std::deque<QString> messages;
    NaiveFramer naive;
    QString terminator = QStringLiteral("\r");
    qsizetype compared = 0; // messages already found equal

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 8)) {
        case 0:
        case 1:
        case 2: { // a read, as the receive path makes it: append, then the usual bound
            const QString read = textOf(input, input.ConsumeIntegralInRange<size_t>(0, 64));
            framer.append(read.toLatin1(), terminator, messages);
            naive.append(read, terminator);
            check(framer.bound() == naive.bound(ReceiveFramer::kWaitingLimit));
            break;
        }
        case 3: { // a flood: one piece repeated up to just past the waiting limit
            const QString piece = textOf(input, input.ConsumeIntegralInRange<size_t>(1, 4));
            if (piece.isEmpty())
                break; // the input ran out
            // Only pieces without a terminator can fill the buffer; a few hundred of the others
            // are enough (each of them makes a message).
            const qsizetype most = terminator.size() == 1 && piece.contains(terminator)
                ? 256
                : (ReceiveFramer::kWaitingLimit + 4096) / piece.size();
            const QString read = piece.repeated(input.ConsumeIntegralInRange<qsizetype>(1, most));
            framer.append(read.toLatin1(), terminator, messages);
            naive.append(read, terminator);
            check(framer.bound() == naive.bound(ReceiveFramer::kWaitingLimit));
            break;
        }
        case 4: // another terminator: none, one character, or two
            terminator = textOf(input, input.ConsumeIntegralInRange<size_t>(0, 2), true);
            break;
        case 5: // someone else emptied the buffer
            framer.clear();
            naive.buffer.clear();
            break;
        case 6: { // a tighter bound
            const qsizetype limit = input.ConsumeIntegralInRange<qsizetype>(0, 300);
            check(framer.bound(limit) == naive.bound(limit));
            break;
        }
        case 7: { // a synchronous send collects its response from an empty buffer, then clears it
            framer.clear();
            naive.buffer.clear();
            const qsizetype limit = input.ConsumeIntegralInRange<qsizetype>(0, 64);
            for (int reads = input.ConsumeIntegralInRange<int>(0, 6); reads > 0; --reads) {
                const QString read = textOf(input, input.ConsumeIntegralInRange<size_t>(0, 16));
                const ReceiveFramer::Response answer =
                    framer.collect(read.toLatin1(), terminator, limit);
                check(answer == naive.collect(read, terminator, limit));
                check(framer.text() == naive.buffer);
                if (answer == ReceiveFramer::Response::Overrun)
                    break;
            }
            framer.clear();
            naive.buffer.clear();
            break;
        }
        default: // the host takes the messages
            messages.clear();
            naive.messages.clear();
            compared = 0;
            break;
        }
        check(framer.text() == naive.buffer);
        check(framer.size() <= ReceiveFramer::kWaitingLimit);
        // The messages compared as they come; the host takes them now and then.
        check(messages.size() == naive.messages.size());
        check(std::equal(messages.begin() + compared, messages.end(),
                         naive.messages.begin() + compared));
        compared = qsizetype(messages.size());
        if (compared > 1000) {
            messages.clear();
            naive.messages.clear();
            compared = 0;
        }
    }
    return 0;
}
