// Any member, called any way, with any typed arguments, as a scripting host (the shell) calls
// them: dispatch answers every call with a result of the member's type or a numbered failure,
// never throws, gives by-reference arguments back with their parameter types, and every change
// notice names a property as the interface spells it. A clock that races makes every wait end
// at once; no port exists, so nothing waits for a device.
#include "fuzz_environment.h"
#include "fuzz_values.h"

#include <velorin/clock.h>
#include <velorin/control_site.h>
#include <velorin/ctlVelorin.h>
#include <velorin/dispatch.h>
#include <velorin/property_bag.h>
#include <velorin/runtime_error.h>
#include <velorin/type_library.h>

#include <QCoreApplication>

using namespace velorin;
using velorin::fuzzing::check;

namespace {

class RacingClock : public Clock
{
public:
    double seconds() override { return m_now += 1e7; } // beyond any wait a member can ask for

private:
    double m_now = 0;
};

bool isPropertyName(const QString &name)
{
    for (const MemberInfo &member : interfaceMembers())
        if (member.isProperty() && name == QLatin1String(member.name))
            return true;
    return false;
}

class FuzzSite : public ControlSite
{
public:
    bool userMode = true;

    bool ambientUserMode() override { return userMode; }
    void propertyChanged(const QString &propertyName) override
    {
        check(isPropertyName(propertyName));
    }
    void raiseEvent(qint32, const QVariantList &) override { }
    QVariant storeRead(const QString &key, const QVariant &defaultValue) override
    {
        return m_bag.read(key, defaultValue);
    }
    void storeWrite(const QString &key, const QVariant &value,
                    const QVariant &defaultValue) override
    {
        m_bag.write(key, value, defaultValue);
    }
    void setOwnExtent(qint32, qint32) override { }

private:
    MemoryPropertyBag m_bag;
};

// A name as a script may spell it: any ASCII case.
QString spelled(const char *name, FuzzedDataProvider &input)
{
    QString text = QString::fromLatin1(name);
    for (QChar &c : text)
        if (input.ConsumeBool())
            c = c.isUpper() ? c.toLower() : c.toUpper();
    return text;
}

bool isRuntimeErrorStatus(qint32 status) { return (quint32(status) & 0xFFFF0000u) == 0x800A0000u; }

void checkCall(const MemberInfo *member, MemberKind kind, const QVariantList &args,
               const DispatchResult &result)
{
    if (!member) {
        check(result.status == StatusMemberNotFound || result.status == StatusUnknownName);
        return;
    }
    check(result.status == StatusOk || result.status == StatusMemberNotFound
          || result.status == StatusBadParamCount || isRuntimeErrorStatus(result.status));
    if (isRuntimeErrorStatus(result.status))
        check(result.number != 0 && !result.description.isEmpty());
    if (result.status != StatusOk)
        return;
    const VarType type = member->resultFor(kind);
    check(type == VarType::Variant
          || (type == VarType::Void ? !result.value.isValid() : varTypeOf(result.value) == type));
    const std::span<const ParamInfo> params = member->paramsFor(kind);
    for (qsizetype i = 0; i < args.size(); ++i)
        if (params[size_t(i)].byRef && params[size_t(i)].type != VarType::Variant)
            check(varTypeOf(args.at(i)) == params[size_t(i)].type);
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
    RacingClock clock;
    FuzzSite site;
    {
        ctlVelorin control(&site);
        control.setClock(&clock);
        const std::span<const MemberInfo> members = interfaceMembers();
        while (input.remaining_bytes() > 0) {
            site.userMode = input.ConsumeIntegralInRange<int>(0, 3) != 0;
            const size_t pick = input.ConsumeIntegralInRange<size_t>(0, members.size());
            // Now and then an id of no member at all.
            const qint32 dispId =
                pick < members.size() ? members[pick].dispId : input.ConsumeIntegral<qint32>();
            const MemberKind kind =
                static_cast<MemberKind>(input.ConsumeIntegralInRange<int>(0, 2));
            QVariantList args;
            for (int n = input.ConsumeIntegralInRange<int>(0, 5); n > 0; --n)
                args.append(fuzzing::fuzzedValue(input));

            DispatchResult result;
            if (pick == members.size() || input.ConsumeBool()) {
                result = invoke(control, dispId, kind, args);
            } else {
                const QString name = spelled(members[pick].name, input);
                switch (kind) {
                case MemberKind::PropertyGet:
                    args.clear();
                    result = getProperty(control, name);
                    break;
                case MemberKind::PropertyPut:
                    args = {args.value(0)};
                    result = putProperty(control, name, args.first());
                    break;
                case MemberKind::Method: result = callMethod(control, name, args); break;
                }
            }
            // A member called the wrong way round, like an unknown id, is not found.
            checkCall(memberFor(dispId, kind), kind, args, result);
        }
    }
    // Whatever the control posted (timers, queued notices) is done before the next input.
    QCoreApplication::processEvents();
    return 0;
}
