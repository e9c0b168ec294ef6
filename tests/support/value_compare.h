#pragma once

#include <velorin/automation.h>

#include <QDebug>
#include <QVariant>

#include <cstring>

// Value comparison for tests and fuzz targets alike (no test framework needed).
namespace velorin::testing {

// Same automation type and same value: doubles bit for bit (NaN equals NaN, -0 differs from 0),
// texts unit for unit, arrays item by item. QVariant's own == ignores the type (Integer 0 equals
// Long 0 and false), which is exactly what persistence tests must not ignore.
inline bool sameValue(const QVariant &a, const QVariant &b)
{
    const VarType type = varTypeOf(a);
    if (type != varTypeOf(b))
        return false;
    switch (type) {
    case VarType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case VarType::Array: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        return true;
    }
    default: return a == b;
    }
}

inline QString describeValue(const QVariant &value)
{
    QString text;
    QDebug(&text).nospace() << varTypeName(varTypeOf(value)) << " " << value;
    return text;
}

} // namespace velorin::testing
