#pragma once

#include <QLatin1StringView>
#include <QStringView>

namespace velorin {

namespace detail {
template <typename B>
bool equalIgnoringAsciiCase(QStringView a, B b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    for (qsizetype i = 0; i < a.size(); ++i)
        if (lower(a.at(i).unicode()) != lower(char16_t(b.at(i).unicode())))
            return false;
    return true;
}
} // namespace detail

// Automation matches names without regard to case, but only for the ASCII letters: a
// Unicode case fold would let look-alike characters (the Kelvin sign for K) name a member.
inline bool equalIgnoringAsciiCase(QStringView a, QStringView b)
{
    return detail::equalIgnoringAsciiCase(a, b);
}
// The same against a Latin-1 name from a table, without making a QString of it.
inline bool equalIgnoringAsciiCase(QStringView a, QLatin1StringView b)
{
    return detail::equalIgnoringAsciiCase(a, b);
}

} // namespace velorin
