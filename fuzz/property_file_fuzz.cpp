// Arbitrary bytes as a property file: the loader either takes the file or fails with 75 or 321
// and leaves the bag as it was; what it took is saved and loaded again unchanged.
#include "fuzz_environment.h"
#include "fuzz_values.h"
#include "support/value_compare.h"

#include <velorin/automation.h>
#include <velorin/file_property_bag.h>
#include <velorin/runtime_error.h>

#include <QFile>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

QString g_folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    g_folder = fuzzing::privateEnvironment(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = g_folder + QStringLiteral("/form.json");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }

    FilePropertyBag bag;
    bag.write(QStringLiteral("Before"), makeInteger(1), QVariant());
    try {
        bag.load(path);
    } catch (const RuntimeError &e) {
        check(e.number() == PathFileAccessError || e.number() == InvalidFileFormat);
        check(e.description().contains(path));
        check(bag.entries().size() == 1
              && testing::sameValue(bag.read(QStringLiteral("Before"), {}), makeInteger(1)));
        return 0;
    }

    // What was loaded survives a save and a load whole.
    const QString copy = g_folder + QStringLiteral("/copy.json");
    bag.save(copy);
    FilePropertyBag back;
    back.load(copy);
    check(back.entries().size() == bag.entries().size());
    for (const auto &[key, value] : bag.entries())
        check(testing::sameValue(value, back.read(key, QStringLiteral("absent"))));
    return 0;
}
