#pragma once

#include <optional>
#include <string>

// The escapes of the simulator's control lines and of its "rx" lines: \r \n \t \\ and \xHH.
namespace velorin::sim {

// The bytes a control-line text stands for; std::nullopt (with the reason in error) when an
// escape is malformed.
std::optional<std::string> unescape(const std::string &text, std::string *error);

// Bytes as one printable line: the four named escapes, other control and non-ASCII bytes as \xHH.
std::string escape(const std::string &bytes);

} // namespace velorin::sim
