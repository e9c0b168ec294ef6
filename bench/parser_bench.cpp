// ParseReaderMessage against a plain split of the same swipe; the parser should stay within a
// small factor of the split, since it runs once per message on the host's UI thread.
#include <velorin/card_fields.h>
#include <velorin/modBluetooth.h>

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace {

// A typical encrypted swipe: 14 fields, about 590 characters, test card numbers only.
QString typicalSwipe()
{
    const QString pan = QStringLiteral("4111111111111111");
    const QString masked = QStringLiteral("%B") + QStringLiteral("4111110000001111")
                           + QStringLiteral("^CARDHOLDER/TEST ^2512101000000000000000000000000?;")
                           + QStringLiteral("4111110000001111=25121010000000000000?+9900000000?");
    const auto hex = [](int bytes, char seed) {
        QString text;
        for (int i = 0; i < bytes; ++i)
            text += QString::number((seed * 31 + i * 7) % 256, 16).rightJustified(2, u'0').toUpper();
        return text;
    };
    const QStringList fields = {
        masked,
        QStringLiteral("0000"),
        hex(72, 1),   // track 1, encrypted
        hex(30, 2),   // track 2, encrypted
        QString(),    // track 3 absent
        QStringLiteral("0"),
        hex(84, 3),   // Fluxsign data
        QStringLiteral("B0C0D0E0F0123456"),
        hex(8, 4),    // session id
        QStringLiteral("9011880B00000A000001"),
        QStringLiteral("0A1B2C"),
        QStringLiteral("") + pan.left(6) + QStringLiteral("0000") + pan.right(4),
        QStringLiteral("1000"),
    };
    return fields.join(u'|') + QStringLiteral("|0000\r");
}

const QString kSwipe = typicalSwipe();
const QString kSeparator = QStringLiteral("|");

void BM_ParseReaderMessage(benchmark::State &state)
{
    bool complete = velorin::ParseReaderMessage(kSwipe, kSeparator);
    if (!complete)
        state.SkipWithError("the sample swipe does not parse completely");
    for (auto _ : state) {
        complete = velorin::ParseReaderMessage(kSwipe, kSeparator);
        benchmark::DoNotOptimize(complete);
        benchmark::DoNotOptimize(velorin::cardFields().TailChars);
    }
    state.counters["chars"] = double(kSwipe.size());
    state.SetBytesProcessed(state.iterations() * kSwipe.size() * qint64(sizeof(QChar)));
}
BENCHMARK(BM_ParseReaderMessage);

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
