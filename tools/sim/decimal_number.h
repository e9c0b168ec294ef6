#pragma once

#include <optional>
#include <string>

namespace velorin::sim {

// The whole of text as a decimal number from low to high; std::nullopt for anything else.
std::optional<long> parseNumber(const std::string &text, long low, long high);

} // namespace velorin::sim
