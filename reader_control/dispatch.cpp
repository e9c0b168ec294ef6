// Dispatch: calls the control's members by dispatch id or name, with automation's argument
// conversions, by-reference write-back and error statuses.
#include <velorin/dispatch.h>

#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include <optional>
#include <stdexcept>
#include <type_traits>

namespace velorin {

namespace {

// The converted arguments of one call. Each holds exactly its parameter's type, so members
// can take references into it; by-reference values go back to the caller from here.
class Frame
{
public:
    // One entry for each argument the caller gave, in order. The list must not grow once a member
    // has been handed a reference into it, because growth could move the entries.
    QVariantList values;

    bool given(qsizetype i) const { return i < values.size(); }

    // Gives a typed reference to argument i without checking the range: the argument count check
    // in invoke() has to come first. The stored type must be exactly T; at<qint16>(0) on an entry
    // holding a qint32 throws instead of converting.
    template <typename T>
    T &at(qsizetype i)
    {
        QVariant &v = values[i];
        // The binding table and the type table disagree: a fault of this library, not the host.
        if (v.metaType() != QMetaType::fromType<T>())
            throw std::logic_error("dispatch binding does not match the parameter type");
        // The pointer leads into the entry's own storage, so what a member writes through the
        // reference is what invoke() later copies back to the caller.
        return *static_cast<T *>(v.data());
    }
    // For Variant parameters, which may hold a value of whatever type the caller passed.
    // at<QVariant>() would compare the type of the content with QVariant itself and throw.
    QVariant &variant(qsizetype i) { return values[i]; }
    // An omitted trailing argument becomes a null pointer: with four arguments given,
    // optionalRef(4) is null; with five it points at the last entry.
    QVariant *optionalRef(qsizetype i) { return given(i) ? &values[i] : nullptr; }
    std::optional<QVariant> optionalValue(qsizetype i) const
    {
        // Hands out a copy, so unlike optionalRef() the member cannot change the entry through it.
        return given(i) ? std::optional<QVariant>(values[i]) : std::nullopt;
    }
};

// The member's C++ return type selects the overload and with it the automation type of the result:
// a qint16 goes through makeInteger, a qint32 through makeLong.
QVariant resultOf(bool v) { return makeBoolean(v); }
QVariant resultOf(qint16 v) { return makeInteger(v); }
QVariant resultOf(qint32 v) { return makeLong(v); }
QVariant resultOf(const QString &v) { return QVariant(v); }
QVariant resultOf(const QVariant &v) { return v; }

// Left undefined on purpose of the match below: a setter that does not return void or does not
// take exactly one parameter stops the build.
template <typename>
struct SetterArg;
// Strips reference and const from the setter's parameter, so a setter taking const QString &
// yields QString, the type Frame::at() compares with.
template <typename A>
struct SetterArg<void (ctlVelorin::*)(A)>
{
    using type = std::remove_cvref_t<A>;
};

// The member pointer is a template argument, not a run-time one, so each property gets a plain
// function that fits Binding::get.
template <auto Get>
QVariant getter(ctlVelorin &c)
{
    return resultOf((c.*Get)());
}

// The new value is argument 0, read without a check; the parameter list of a put must therefore
// require it.
template <auto Set>
void putter(ctlVelorin &c, Frame &f)
{
    using T = typename SetterArg<decltype(Set)>::type;
    if constexpr (std::is_same_v<T, QVariant>)
        (c.*Set)(f.variant(0));
    else
        (c.*Set)(f.at<T>(0));
}

// One row of the table below. A property fills get and put, a method fills call, and the other
// pointers are null. invoke() calls the pointer for the requested kind without testing it, so each
// row must agree with the kinds memberFor() accepts.
struct Binding
{
    // The key that joins this row to the type table; it must equal MemberInfo::name in every
    // character, case included.
    const char *name;
    QVariant (*get)(ctlVelorin &);
    void (*put)(ctlVelorin &, Frame &);
    QVariant (*call)(ctlVelorin &, Frame &);
};

// Builds the whole row from one name: Enabled gives the text "Enabled", the getter Enabled and the
// setter setEnabled. A property without a matching setter does not compile.
#define VELORIN_BIND_PROPERTY(Name)                                                              \
    Binding { #Name, &getter<&ctlVelorin::Name>, &putter<&ctlVelorin::set##Name>, nullptr }
// Call must be a lambda without captures, since only such a lambda converts to the function
// pointer in Binding::call.
#define VELORIN_BIND_METHOD(Name, Call) Binding { #Name, nullptr, nullptr, Call }

// Each member of the interface and the C++ call that serves it.
const Binding kBindings[] = {
    VELORIN_BIND_PROPERTY(Enabled),
    VELORIN_BIND_PROPERTY(CardData),
    VELORIN_BIND_PROPERTY(CardDataMasked),
    VELORIN_BIND_METHOD(ClearBuffer, [](ctlVelorin &c, Frame &) { c.ClearBuffer(); return QVariant(); }),
    VELORIN_BIND_PROPERTY(DeviceSerialNum),
    VELORIN_BIND_PROPERTY(DUKPTKSN),
    VELORIN_BIND_METHOD(FindElement, [](ctlVelorin &c, Frame &f) {
        // The first four arguments must be present; only the fifth may be left out.
        return resultOf(c.FindElement(f.at<qint16>(0), f.at<QString>(1), f.at<qint16>(2),
                                      f.at<QString>(3), f.optionalRef(4)));
    }),
    VELORIN_BIND_METHOD(FindElementMasked, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.FindElementMasked(f.at<qint16>(0), f.at<QString>(1), f.at<qint16>(2),
                                            f.at<QString>(3), f.optionalRef(4)));
    }),
    VELORIN_BIND_METHOD(GetFName, [](ctlVelorin &c, Frame &) { return resultOf(c.GetFName()); }),
    VELORIN_BIND_METHOD(GetFNameMasked, [](ctlVelorin &c, Frame &) { return resultOf(c.GetFNameMasked()); }),
    VELORIN_BIND_METHOD(GetLName, [](ctlVelorin &c, Frame &) { return resultOf(c.GetLName()); }),
    VELORIN_BIND_METHOD(GetLNameMasked, [](ctlVelorin &c, Frame &) { return resultOf(c.GetLNameMasked()); }),
    VELORIN_BIND_METHOD(GetTrack, [](ctlVelorin &c, Frame &f) { return resultOf(c.GetTrack(f.at<qint16>(0))); }),
    VELORIN_BIND_METHOD(GetTrackMasked, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.GetTrackMasked(f.at<qint16>(0)));
    }),
    VELORIN_BIND_PROPERTY(FSignData),
    VELORIN_BIND_PROPERTY(FSignLen),
    VELORIN_BIND_PROPERTY(FSignStatus),
    VELORIN_BIND_PROPERTY(DeviceOpen),
    VELORIN_BIND_METHOD(SaveDefSetting, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.SaveDefSetting(f.at<QString>(0), f.at<QString>(1)));
    }),
    VELORIN_BIND_METHOD(GetDefSetting, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.GetDefSetting(f.at<QString>(0), f.optionalValue(1)));
    }),
    VELORIN_BIND_PROPERTY(SessionID),
    VELORIN_BIND_METHOD(SessionIDHexString, [](ctlVelorin &c, Frame &) { return resultOf(c.SessionIDHexString()); }),
    VELORIN_BIND_PROPERTY(CommandOutput),
    VELORIN_BIND_PROPERTY(Track1Length),
    VELORIN_BIND_PROPERTY(Track1LengthMasked),
    VELORIN_BIND_PROPERTY(Track2Length),
    VELORIN_BIND_PROPERTY(Track2LengthMasked),
    VELORIN_BIND_PROPERTY(Track3Length),
    VELORIN_BIND_PROPERTY(Track3LengthMasked),
    // lpstrResult is a Variant by reference: the member writes into the caller's own variant.
    VELORIN_BIND_METHOD(SendDataSync, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.SendDataSync(f.at<QString>(0), f.variant(1)));
    }),
    VELORIN_BIND_METHOD(SendDataSyncWlen, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.SendDataSyncWlen(f.at<QString>(0), f.variant(1)));
    }),
    VELORIN_BIND_METHOD(SendData, [](ctlVelorin &c, Frame &f) { return resultOf(c.SendData(f.at<QString>(0))); }),
    VELORIN_BIND_METHOD(SendDataWlen, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.SendDataWlen(f.at<QString>(0)));
    }),
    VELORIN_BIND_PROPERTY(DeviceSettings),
    VELORIN_BIND_PROPERTY(DevicePort),
    VELORIN_BIND_PROPERTY(RXTimeOut),
    VELORIN_BIND_PROPERTY(TermChar),
    VELORIN_BIND_METHOD(FSignDataHexString, [](ctlVelorin &c, Frame &) { return resultOf(c.FSignDataHexString()); }),
    VELORIN_BIND_METHOD(Wait, [](ctlVelorin &c, Frame &f) { return resultOf(c.Wait(f.at<qint16>(0))); }),
    VELORIN_BIND_METHOD(ScanPorts, [](ctlVelorin &c, Frame &f) {
        return resultOf(c.ScanPorts(f.at<qint16>(0), f.at<qint16>(1)));
    }),
};

#undef VELORIN_BIND_PROPERTY
#undef VELORIN_BIND_METHOD

// Searches the rows in turn and returns a pointer into the static table, which the caller never
// frees, or null when no row has the name.
const Binding *bindingFor(const MemberInfo &member)
{
    for (const Binding &b : kBindings)
        if (qstrcmp(b.name, member.name) == 0)
            return &b;
    return nullptr;
}

// For failures that dispatch finds itself: there is no run-time error number, so r.number keeps
// its default.
DispatchResult failure(qint32 status, const QString &description)
{
    DispatchResult r;
    r.status = status;
    r.description = description;
    return r;
}

// Keeps the original error number beside the status derived from it, so the caller can still tell
// which run-time error was raised.
DispatchResult runtimeFailure(const RuntimeError &e)
{
    DispatchResult r;
    r.status = dispatchStatusFor(e.number());
    r.number = e.number();
    r.description = e.description();
    return r;
}

QString callName(const MemberInfo &member, MemberKind kind)
{
    const QString name = QLatin1StringView(member.name);
    switch (kind) {
    case MemberKind::PropertyGet: return QStringLiteral("The get of %1").arg(name);
    case MemberKind::PropertyPut: return QStringLiteral("The put of %1").arg(name);
    case MemberKind::Method: return name;
    }
    // Reached only by a value outside the three enumerators.
    return name;
}

// Here kind is what the caller asked for, not what the member is, so the wording is the reverse of
// it: a Method request for Enabled reads "Enabled is a property, not a method".
QString wrongKindText(const MemberInfo &member, MemberKind kind)
{
    const QString name = QLatin1StringView(member.name);
    if (kind == MemberKind::Method)
        return QStringLiteral("%1 is a property, not a method").arg(name);
    return QStringLiteral("%1 is a method, not a property").arg(name);
}

QString countText(const MemberInfo &member, MemberKind kind, qsizetype required,
                  qsizetype allowed, qsizetype given)
{
    // Required 0 and allowed 0 give "no arguments", 1 and 1 give "1 argument", 4 and 5 give "4 to
    // 5 arguments".
    const QString takes = required == allowed
        ? (allowed == 0 ? QStringLiteral("no arguments")
                        : QStringLiteral("%1 argument%2").arg(allowed).arg(allowed == 1 ? "" : "s"))
        : QStringLiteral("%1 to %2 arguments").arg(required).arg(allowed);
    return QStringLiteral("%1 takes %2; %3 given").arg(callName(member, kind), takes).arg(given);
}

// Resolves the name and leaves the rest to invoke(). The list is passed on by reference so that
// by-reference results reach the caller's own list.
DispatchResult byName(ctlVelorin &control, const QString &name, MemberKind kind, QVariantList &args)
{
    const qint32 dispId = dispIdOfName(name);
    if (dispId == -1)
        return failure(StatusUnknownName,
                       QStringLiteral("_ctlVelorin has no member named \"%1\"").arg(name));
    return invoke(control, dispId, kind, args);
}

} // namespace

// Finds the member and its binding, checks the argument count, converts into a Frame, runs the
// member and copies by-reference values back. Each return before the member runs leaves both the
// control and args unchanged.
DispatchResult invoke(ctlVelorin &control, qint32 dispId, MemberKind kind, QVariantList &args)
{
    const MemberInfo *member = memberFor(dispId, kind);
    if (!member) {
        // A second lookup that ignores the kind separates a member used the wrong way from an
        // unknown id. The status is the same; only the text differs.
        if (const MemberInfo *other = memberFor(dispId))
            return failure(StatusMemberNotFound, wrongKindText(*other, kind));
        // The cast to unsigned prints a negative id as its 32-bit pattern: -1 becomes 0xffffffff,
        // and 5 is padded to 0x00000005.
        return failure(StatusMemberNotFound,
                       QStringLiteral("_ctlVelorin has no member with dispatch id 0x%1")
                           .arg(quint32(dispId), 8, 16, QLatin1Char('0')));
    }
    const Binding *binding = bindingFor(*member);
    if (!binding)
        return failure(StatusMemberNotFound,
                       QStringLiteral("%1 is not served by this build").arg(member->name));

    // The parameters depend on the kind as well as the member, as a put takes a value that a get
    // does not.
    const std::span<const ParamInfo> params = member->paramsFor(kind);
    qsizetype required = 0;
    // Arguments are matched by position, so this minimum is meaningful only while optional
    // parameters come last.
    for (const ParamInfo &p : params)
        required += p.optional ? 0 : 1;
    const qsizetype allowed = qsizetype(params.size());
    // Also keeps params[i] in range in both loops below, and the indexes of required arguments in
    // range in the bindings.
    if (args.size() < required || args.size() > allowed)
        return failure(StatusBadParamCount, countText(*member, kind, required, allowed, args.size()));

    // Convert every argument before the member runs, as automation does, so a mismatch leaves
    // the control untouched.
    Frame frame;
    frame.values.reserve(args.size());
    try {
        for (qsizetype i = 0; i < args.size(); ++i)
            frame.values.append(params[i].type == VarType::Variant ? args.at(i)
                                                                   : convertTo(args.at(i), params[i].type));
    } catch (const RuntimeError &e) {
        // Returns before the write-back, so no partly converted value reaches the caller's
        // variables.
        return runtimeFailure(e);
    }

    // The status stays at its default unless one of the handlers below replaces the result.
    DispatchResult result;
    try {
        switch (kind) {
        case MemberKind::PropertyGet: result.value = binding->get(control); break;
        // A put yields no value, so result.value is left as constructed.
        case MemberKind::PropertyPut: binding->put(control, frame); break;
        case MemberKind::Method: result.value = binding->call(control, frame); break;
        }
    } catch (const RuntimeError &e) {
        result = runtimeFailure(e);
    } catch (const std::exception &e) {
        // Also takes the logic_error from Frame::at(), which therefore reaches the host as
        // StatusUnexpected and not as an exception.
        result = failure(StatusUnexpected, QStringLiteral("%1 failed: %2")
                                               .arg(callName(*member, kind), QString::fromUtf8(e.what())));
    }

    // By-reference arguments are the caller's variables: whatever the member left in them goes
    // back, also when it failed after changing them.
    for (qsizetype i = 0; i < args.size(); ++i)
        if (params[i].byRef)
            args[i] = frame.values.at(i);
    return result;
}

DispatchResult getProperty(ctlVelorin &control, const QString &name)
{
    QVariantList args;
    return byName(control, name, MemberKind::PropertyGet, args);
}

// The value is copied into a local list; anything a setter leaves in its argument ends there and
// the caller's value stays as it was.
DispatchResult putProperty(ctlVelorin &control, const QString &name, const QVariant &value)
{
    QVariantList args{value};
    return byName(control, name, MemberKind::PropertyPut, args);
}

// args is both input and output: after the call its by-reference entries hold what the method left
// in them, converted to the parameter's type.
DispatchResult callMethod(ctlVelorin &control, const QString &name, QVariantList &args)
{
    return byName(control, name, MemberKind::Method, args);
}

} // namespace velorin
