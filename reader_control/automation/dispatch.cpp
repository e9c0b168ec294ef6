// Dispatch: calls the control's members by dispatch id or name, with automation's argument
// conversions, by-reference write-back and error statuses.
#include <velorin/dispatch.h>

#include <velorin/ctlVelorin.h>
#include <velorin/runtime_error.h>

#include "automation/member_table_p.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velorin {

namespace {

// The converted arguments of one call. Each holds exactly its parameter's type, so members
// can take references into it; by-reference values go back to the caller from here.
class Frame
{
public:
    QVariantList values;

    bool given(qsizetype i) const { return i < values.size(); }

    template <typename T>
    T &at(qsizetype i)
    {
        QVariant &v = values[i];
        // The binding table and the type table disagree: a fault of this library, not the host.
        if (v.metaType() != QMetaType::fromType<T>())
            throw std::logic_error("dispatch binding does not match the parameter type");
        return *static_cast<T *>(v.data());
    }
    QVariant &variant(qsizetype i) { return values[i]; }
    QVariant *optionalRef(qsizetype i) { return given(i) ? &values[i] : nullptr; }
    std::optional<QVariant> optionalValue(qsizetype i) const
    {
        return given(i) ? std::optional<QVariant>(values[i]) : std::nullopt;
    }
};

QVariant resultOf(bool v) { return makeBoolean(v); }
QVariant resultOf(qint16 v) { return makeInteger(v); }
QVariant resultOf(qint32 v) { return makeLong(v); }
QVariant resultOf(const QString &v) { return QVariant(v); }
QVariant resultOf(const QVariant &v) { return v; }

// How a member's parameter of C++ type P is taken from the frame: by-reference variants are
// the frame's own, a left-out optional one is a null pointer or an empty optional.
template <typename P>
decltype(auto) argument(Frame &f, qsizetype i)
{
    using T = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<T, QVariant>)
        return f.variant(i);
    else if constexpr (std::is_same_v<T, QVariant *>)
        return f.optionalRef(i);
    else if constexpr (std::is_same_v<T, std::optional<QVariant>>)
        return f.optionalValue(i);
    else
        return f.at<T>(i);
}

template <typename>
struct Signature;
template <typename R, typename... A>
struct Signature<R (ctlVelorin::*)(A...)>
{
    using Result = R;
    using Params = std::tuple<A...>;
};
template <typename R, typename... A>
struct Signature<R (ctlVelorin::*)(A...) const> : Signature<R (ctlVelorin::*)(A...)>
{
};

template <typename R, typename... A, std::size_t... I>
QVariant callWith(ctlVelorin &c, R (ctlVelorin::*fn)(A...), Frame &f, std::index_sequence<I...>)
{
    if constexpr (std::is_void_v<R>) {
        (c.*fn)(argument<A>(f, I)...);
        return QVariant();
    } else {
        return resultOf((c.*fn)(argument<A>(f, I)...));
    }
}

// Calls a member function (a method or a property's set) with the frame's arguments.
template <auto Fn>
QVariant call(ctlVelorin &c, Frame &f)
{
    using Params = typename Signature<decltype(Fn)>::Params;
    return callWith(c, Fn, f, std::make_index_sequence<std::tuple_size_v<Params>>{});
}

template <auto Get>
QVariant getter(ctlVelorin &c, Frame &)
{
    return resultOf((c.*Get)());
}

// Whether C++ type T carries automation type t (a result, or a parameter with its references
// and the ways of leaving an optional variant out).
template <typename T>
constexpr bool carries(VarType t)
{
    using U = std::remove_cvref_t<T>;
    switch (t) {
    case VarType::Void: return std::is_void_v<U>;
    case VarType::Boolean: return std::is_same_v<U, bool>;
    case VarType::Integer: return std::is_same_v<U, qint16>;
    case VarType::Long: return std::is_same_v<U, qint32>;
    case VarType::String: return std::is_same_v<U, QString>;
    case VarType::Variant:
        return std::is_same_v<
                   U,
                   QVariant> || std::is_same_v<U, QVariant *> || std::is_same_v<U, std::optional<QVariant>>;
    default: return false;
    }
}

template <typename Params, std::size_t... I>
constexpr bool paramsCarry(std::span<const ParamInfo> params, std::index_sequence<I...>)
{
    return params.size() == sizeof...(I)
        && (carries<std::tuple_element_t<I, Params>>(params[I].type) && ...);
}

// Whether a member function takes the row's parameters and returns its result.
template <auto Fn>
constexpr bool matchesRow(VarType result, std::span<const ParamInfo> params)
{
    using S = Signature<decltype(Fn)>;
    using Params = typename S::Params;
    return carries<typename S::Result>(result)
        && paramsCarry<Params>(params, std::make_index_sequence<std::tuple_size_v<Params>>{});
}

using namespace members;

// The rows and the control's members are checked against each other here, at compile time.
#define VELORIN_CHECK_PROPERTY(Slot, Name, N, Type, Description)                                   \
    static_assert(matchesRow<&ctlVelorin::Name>(Type, none)                                        \
                      && matchesRow<&ctlVelorin::set##Name>(Void, put_##Name),                     \
                  #Name " does not match its row in the member table");
#define VELORIN_CHECK_METHOD(Slot, Name, N, Result, Params, Description)                           \
    static_assert(matchesRow<&ctlVelorin::Name>(Result, Params),                                   \
                  #Name " does not match its row in the member table");
VELORIN_INTERFACE_MEMBERS(VELORIN_CHECK_PROPERTY, VELORIN_CHECK_METHOD)
#undef VELORIN_CHECK_PROPERTY
#undef VELORIN_CHECK_METHOD

// The C++ calls that serve a member: a property's get and put, or a method's call.
struct Binding
{
    QVariant (*get)(ctlVelorin &, Frame &);
    QVariant (*put)(ctlVelorin &, Frame &);
    QVariant (*call)(ctlVelorin &, Frame &);
};

// In the member table's order, so a member's index in interfaceMembers() is its binding's.
#define VELORIN_BIND_PROPERTY(Slot, Name, N, Type, Description)                                    \
    Binding{&getter<&ctlVelorin::Name>, &call<&ctlVelorin::set##Name>, nullptr},
#define VELORIN_BIND_METHOD(Slot, Name, N, Result, Params, Description)                            \
    Binding{nullptr, nullptr, &call<&ctlVelorin::Name>},
constexpr Binding kBindings[] = {
    VELORIN_INTERFACE_MEMBERS(VELORIN_BIND_PROPERTY, VELORIN_BIND_METHOD)};
#undef VELORIN_BIND_PROPERTY
#undef VELORIN_BIND_METHOD

DispatchResult failure(qint32 status, const QString &description)
{
    DispatchResult r;
    r.status = status;
    r.description = description;
    return r;
}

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
    QString name = QLatin1StringView(member.name);
    switch (kind) {
    case MemberKind::PropertyGet: return QStringLiteral("The get of %1").arg(name);
    case MemberKind::PropertyPut: return QStringLiteral("The put of %1").arg(name);
    case MemberKind::Method: return name;
    }
    return name;
}

QString wrongKindText(const MemberInfo &member, MemberKind kind)
{
    const QString name = QLatin1StringView(member.name);
    if (kind == MemberKind::Method)
        return QStringLiteral("%1 is a property, not a method").arg(name);
    return QStringLiteral("%1 is a method, not a property").arg(name);
}

QString countText(const MemberInfo &member, MemberKind kind, qsizetype required, qsizetype allowed,
                  qsizetype given)
{
    const QString takes = required == allowed
        ? (allowed == 0 ? QStringLiteral("no arguments")
                        : QStringLiteral("%1 argument%2").arg(allowed).arg(allowed == 1 ? "" : "s"))
        : QStringLiteral("%1 to %2 arguments").arg(required).arg(allowed);
    return QStringLiteral("%1 takes %2; %3 given").arg(callName(member, kind), takes).arg(given);
}

DispatchResult byName(ctlVelorin &control, const QString &name, MemberKind kind, QVariantList &args)
{
    const qint32 dispId = dispIdOfName(name);
    if (dispId == -1)
        return failure(StatusUnknownName,
                       QStringLiteral("_ctlVelorin has no member named \"%1\"").arg(name));
    return invoke(control, dispId, kind, args);
}

} // namespace

DispatchResult invoke(ctlVelorin &control, qint32 dispId, MemberKind kind, QVariantList &args)
{
    const MemberInfo *member = memberFor(dispId, kind);
    if (!member) {
        if (const MemberInfo *other = memberFor(dispId))
            return failure(StatusMemberNotFound, wrongKindText(*other, kind));
        return failure(StatusMemberNotFound,
                       QStringLiteral("_ctlVelorin has no member with dispatch id 0x%1")
                           .arg(quint32(dispId), 8, 16, QLatin1Char('0')));
    }
    const Binding &binding = kBindings[member - interfaceMembers().data()];

    const std::span<const ParamInfo> params = member->paramsFor(kind);
    qsizetype required = 0;
    for (const ParamInfo &p : params)
        required += p.optional ? 0 : 1;
    const qsizetype allowed = qsizetype(params.size());
    if (args.size() < required || args.size() > allowed)
        return failure(StatusBadParamCount,
                       countText(*member, kind, required, allowed, args.size()));

    // Convert every argument before the member runs, as automation does, so a mismatch leaves
    // the control untouched.
    Frame frame;
    frame.values.reserve(args.size());
    // From here args.size() <= allowed, so each argument has its parameter.
    const auto paramOf = [&params](qsizetype i) -> const ParamInfo & {
        return params[std::size_t(i)];
    };
    try {
        for (qsizetype i = 0; i < args.size(); ++i)
            frame.values.append(paramOf(i).type == VarType::Variant
                                    ? args.at(i)
                                    : convertTo(args.at(i), paramOf(i).type));
    } catch (const RuntimeError &e) {
        return runtimeFailure(e);
    }

    DispatchResult result;
    try {
        switch (kind) {
        case MemberKind::PropertyGet: result.value = binding.get(control, frame); break;
        case MemberKind::PropertyPut: binding.put(control, frame); break;
        case MemberKind::Method: result.value = binding.call(control, frame); break;
        }
    } catch (const RuntimeError &e) {
        result = runtimeFailure(e);
    } catch (const std::exception &e) {
        result = failure(StatusUnexpected,
                         QStringLiteral("%1 failed: %2")
                             .arg(callName(*member, kind), QString::fromUtf8(e.what())));
    }

    // By-reference arguments are the caller's variables: whatever the member left in them goes
    // back, also when it failed after changing them.
    for (qsizetype i = 0; i < args.size(); ++i)
        if (paramOf(i).byRef)
            args[i] = frame.values.at(i);
    return result;
}

DispatchResult getProperty(ctlVelorin &control, const QString &name)
{
    QVariantList args;
    return byName(control, name, MemberKind::PropertyGet, args);
}

DispatchResult putProperty(ctlVelorin &control, const QString &name, const QVariant &value)
{
    QVariantList args{value};
    return byName(control, name, MemberKind::PropertyPut, args);
}

DispatchResult callMethod(ctlVelorin &control, const QString &name, QVariantList &args)
{
    return byName(control, name, MemberKind::Method, args);
}

} // namespace velorin
