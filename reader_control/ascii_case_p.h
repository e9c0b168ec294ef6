#pragma once

#include <QStringView>

namespace velorin {

// Automation matches names without regard to case, but only for the ASCII letters: a
// Unicode case fold would let look-alike characters (the Kelvin sign for K) name a member.
inline bool equalIgnoringAsciiCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; };
    for (qsizetype i = 0; i < a.size(); ++i)
        if (lower(a.at(i).unicode()) != lower(b.at(i).unicode()))
            return false;
    return true;
}

} // namespace velorin
