// The message parser against a plain split of the same swipe; the parser should stay within a
// small factor of the split, since it runs once per message on the host's UI thread. Beside the
// complete swipe, the shapes that stop the parse early and are just as ordinary: a swipe without
// a track 3 (most cards) and a command response without separators. "throws" counts the
// exceptions thrown per parse, which should be none for any of them.
#include <support/throw_counter.h>

#include "message/reader_message_parser_p.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

using velorin::testing::exceptionsThrown;

// A typical encrypted swipe: 14 fields, about 590 characters, test card numbers only; with
// track 3 in the masked data, or without it.
QString typicalSwipe(bool track3 = true)
{
    const QString pan = QStringLiteral("4111111111111111");
    const QString masked = QStringLiteral("%B") + QStringLiteral("4111110000001111")
        + QStringLiteral("^CARDHOLDER/TEST ^2512101000000000000000000000000?;")
        + QStringLiteral("4111110000001111=25121010000000000000?")
        + (track3 ? QStringLiteral("+9900000000?") : QString());
    const auto hex = [](int bytes, char seed) {
        QString text;
        for (int i = 0; i < bytes; ++i)
            text +=
                QString::number((seed * 31 + i * 7) % 256, 16).rightJustified(2, u'0').toUpper();
        return text;
    };
    const QStringList fields = {
        masked,
        QStringLiteral("0000"),
        hex(72, 1), // track 1, encrypted
        hex(30, 2), // track 2, encrypted
        QString(),  // track 3 absent
        QStringLiteral("0"),
        hex(84, 3), // Fluxsign data
        QStringLiteral("B0C0D0E0F0123456"),
        hex(8, 4), // session id
        QStringLiteral("9011880B00000A000001"),
        QStringLiteral("0A1B2C"),
        QStringLiteral("") + pan.left(6) + QStringLiteral("0000") + pan.right(4),
        QStringLiteral("1000"),
    };
    return fields.join(u'|') + QStringLiteral("|0000\r");
}

const QString kSwipe = typicalSwipe();
const QString kSwipeWithoutTrack3 = typicalSwipe(false);
const QString kCommandResponse = QStringLiteral("0003OK\r");
const QString kSeparator = QStringLiteral("|");

void parse(benchmark::State &state, const QString &message, bool complete)
{
    velorin::CardFields fields;
    if (velorin::parseReaderMessage(message, kSeparator, fields) != complete)
        state.SkipWithError("the sample message does not parse as expected");
    const long thrownBefore = exceptionsThrown().load();
    for (auto _ : state) {
        bool parsed = velorin::parseReaderMessage(message, kSeparator, fields);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(fields.TailChars);
    }
    state.counters["chars"] = double(message.size());
    state.counters["throws"] = benchmark::Counter(double(exceptionsThrown().load() - thrownBefore),
                                                  benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(state.iterations() * message.size() * qint64(sizeof(QChar)));
}

void BM_ParseReaderMessage(benchmark::State &state) { parse(state, kSwipe, true); }
BENCHMARK(BM_ParseReaderMessage);

void BM_ParseSwipeWithoutTrack3(benchmark::State &state)
{
    parse(state, kSwipeWithoutTrack3, false);
}
BENCHMARK(BM_ParseSwipeWithoutTrack3);

void BM_ParseCommandResponse(benchmark::State &state) { parse(state, kCommandResponse, false); }
BENCHMARK(BM_ParseCommandResponse);

void BM_QStringSplit(benchmark::State &state)
{
    for (auto _ : state) {
        QStringList fields = kSwipe.split(kSeparator);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(state.iterations() * kSwipe.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_QStringSplit);

void BM_IndexOfLoop(benchmark::State &state)
{
    QString fields[16];
    for (auto _ : state) {
        qsizetype from = 0;
        int n = 0;
        for (qsizetype at; n < 16 && (at = kSwipe.indexOf(u'|', from)) >= 0; from = at + 1)
            fields[n++] = kSwipe.mid(from, at - from);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(state.iterations() * kSwipe.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_IndexOfLoop);

} // namespace

BENCHMARK_MAIN();
