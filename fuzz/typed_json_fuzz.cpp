// Typed JSON both ways. Arbitrary JSON text must decode to a value or fail with a text, and a
// decoded value must come back through its typed text with its type and value (NaN, -0 and
// lone surrogates included); a value built from the bytes must do the same, or be refused as
// too deep.
#include "fuzz_values.h"
#include "support/value_compare.h"

#include <velorin/automation.h>
#include <velorin/runtime_error.h>
#include <velorin/typed_json.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

// The value's typed text, read back; none when writing refused it (too deep).
std::optional<QVariant> throughText(const QVariant &value)
{
    QJsonValue typed;
    try {
        typed = toTypedJson(value);
    } catch (const RuntimeError &e) {
        check(e.number() == TypeMismatch && e.description().contains(QLatin1String("deeper than")));
        return std::nullopt;
    }
    const QByteArray text = QJsonDocument(QJsonArray{typed}).toJson(QJsonDocument::Compact);
    QJsonParseError parseError;
    const QJsonDocument document = jsonDocumentFromText(text, &parseError);
    check(parseError.error == QJsonParseError::NoError && document.isArray());
    QString error;
    const QVariant back = fromTypedJson(document.array().at(0), &error);
    check(error.isEmpty());
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0) {
        // JSON text, as a file or a request line brings it.
        const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
        const QJsonDocument document = jsonDocumentFromText("[" + text + "]");
        if (!document.isArray())
            return 0;
        for (const QJsonValue &json : document.array()) {
            QString error;
            const QVariant value = fromTypedJson(json, &error);
            if (!error.isEmpty()) {
                check(!value.isValid());
                continue;
            }
            const std::optional<QVariant> back = throughText(value);
            check(back && testing::sameValue(value, *back));
        }
        return 0;
    }
    FuzzedDataProvider input(data + 1, size - 1);
    const QVariant value = fuzzing::fuzzedValue(input);
    if (const std::optional<QVariant> back = throughText(value))
        check(testing::sameValue(value, *back));
    return 0;
}
