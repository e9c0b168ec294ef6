/*
 * Parses a bounded number with strtol, refusing trailing text and overflow.
 */
#include "decimal_number.h"

#include <cerrno>
#include <cstdlib>

namespace velorin::sim {

std::optional<long> parseNumber(const std::string &text, long low, long high)
{
    // strtol would return 0 here with end at the terminator, passing for a number.
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace velorin::sim
