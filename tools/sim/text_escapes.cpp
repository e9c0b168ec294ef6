/*
 * Turns escaped text into bytes and bytes back into printable text. unescape copies plain
 * characters, decodes each backslash sequence and gives up at the first malformed one; hexValue
 * reads the digits of \xHH for it. escape has no error case, and unescape turns its output back
 * into the same bytes.
 */
#include "text_escapes.h"

namespace velorin::sim {

namespace {
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<std::string> unescape(const std::string &text, std::string *error)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) {
            *error = "a backslash ends the text (write \\\\ for a backslash)";
            return std::nullopt;
        }
        const char kind = text[++i];
        switch (kind) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            // i stands on the x here. A digit beyond the end counts as invalid, so a text ending
            // in \x4 is refused.
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                *error = "\\x needs two hexadecimal digits";
                return std::nullopt;
            }
            // \x41 gives 4 * 16 + 1 = 65, an A; i then stops on the last digit and the loop steps
            // past it.
            out += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            *error = std::string("unknown escape \\") + kind + " (use \\r \\n \\t \\\\ or \\xHH)";
            return std::nullopt;
        }
    }
    return out;
}

std::string escape(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Unsigned, as a negative char would index before the digits table: byte 0xE9 gives 14 and
        // 9, so \xE9.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (b < 0x20 || b >= 0x7F) {
                out += "\\x";
                out += digits[b >> 4];
                out += digits[b & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out;
}

} // namespace velorin::sim
