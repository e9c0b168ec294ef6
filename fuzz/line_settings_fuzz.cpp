// Line settings texts ("9600,N,8,1"): the parser takes a text or gives a reason, and the serial
// component takes exactly the texts the parser takes, keeping the text as written and staying
// on its old settings after a refusal.
#include "fuzz_environment.h"
#include "fuzz_values.h"
#include "serial/com_client_p.h"

#include <velorin/com_client.h>
#include <velorin/runtime_error.h>

#include <QString>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

QString canonicalText(const SerialLineSettings &s)
{
    static const char parities[] = {'N', '?', 'E', 'O', 'S', 'M'}; // QSerialPort::Parity values
    return QStringLiteral("%1,%2,%3,%4")
        .arg(s.baudRate)
        .arg(QLatin1Char(parities[s.parity]))
        .arg(int(s.dataBits))
        .arg(s.stopBits == QSerialPort::TwoStop ? 2 : 1);
}

bool sameSettings(const SerialLineSettings &a, const SerialLineSettings &b)
{
    return a.baudRate == b.baudRate && a.parity == b.parity && a.dataBits == b.dataBits
        && a.stopBits == b.stopBits;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzing::privateEnvironment(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Half the inputs as UTF-8, half as Latin-1: both reach the parser from hosts.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = size > 0 && data[0] % 2 ? QString::fromUtf8(bytes.mid(1))
                                                 : QString::fromLatin1(bytes.mid(1));

    QString why;
    const std::optional<SerialLineSettings> parsed = parseLineSettings(text, &why);
    if (parsed) {
        check(parsed->baudRate > 0);
        // What it means, written plainly, means the same.
        QString again;
        const std::optional<SerialLineSettings> reparsed =
            parseLineSettings(canonicalText(*parsed), &again);
        check(reparsed && sameSettings(*parsed, *reparsed));
    } else {
        check(!why.isEmpty());
    }

    static ComClient client;
    const QString before = client.LineSettings();
    try {
        client.setLineSettings(text);
        check(parsed.has_value() && client.LineSettings() == text);
    } catch (const RuntimeError &e) {
        check(!parsed && e.number() == InvalidPropertyValue && client.LineSettings() == before);
    }
    return 0;
}
