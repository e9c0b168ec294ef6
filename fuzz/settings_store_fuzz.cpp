// Keys and values through the per-user settings store, in a settings folder of the run's own:
// a saved value reads back exactly, and saving a second key leaves the first as it was. Only
// the documented refusals may stop a save: 5 for an empty key or a value with a lone surrogate.
#include "fuzz_environment.h"
#include "fuzz_values.h"

#include <velorin/runtime_error.h>
#include <velorin/settings_store.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <QFile>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

const QString kSection = SettingsStore::controlSection();

// Any UTF-16 units; mostly from a small set, so that the characters the file format treats
// specially ("%", "/", "\", "=", ";", quotes, line ends, blanks) turn up often.
QString textOf(FuzzedDataProvider &input)
{
    static const char16_t special[] = {u'%',  u'/',  u'\\', u'=', u';', u',',    u'"',
                                       u'\'', u'#',  u'[',  u']', u' ', u'\t',   u'\r',
                                       u'\n', u'\0', u'@',  u'a', u'U', u'\xe9', u'\x65e5'};
    QString text;
    for (int i = input.ConsumeIntegralInRange<int>(0, 24); i > 0 && input.remaining_bytes() > 0;
         --i) {
        const quint16 unit = input.ConsumeIntegral<quint16>();
        text += unit < 0xC000 ? QChar(special[unit % std::size(special)]) : QChar(char16_t(unit));
    }
    return text;
}

// Saves; false when the store refused as documented (5), with nothing written.
bool save(SettingsStore &store, const QString &key, const QString &value)
{
    try {
        store.save(kSection, key, value);
        return true;
    } catch (const RuntimeError &e) {
        check(e.number() == InvalidProcedureCall && (key.isEmpty() || !value.isValidUtf16()));
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzing::privateEnvironment(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    SettingsStore store;
    QFile::remove(store.fileName()); // each input starts from no settings at all

    const QString firstKey = textOf(input), firstValue = textOf(input);
    const QString secondKey = textOf(input), secondValue = textOf(input);
    if (!save(store, firstKey, firstValue))
        return 0;
    check(store.load(kSection, firstKey) == firstValue);
    if (secondKey == firstKey || !save(store, secondKey, secondValue))
        return 0;
    check(store.load(kSection, secondKey) == secondValue);
    check(store.load(kSection, firstKey) == firstValue);
    return 0;
}
