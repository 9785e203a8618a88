/*
 * Renders text as a double-quoted literal for messages. It decodes one sequence at a time with
 * utf8_sequence: valid characters pass through, while quotes, backslashes, control characters and
 * malformed bytes become escapes.
 */
#include "core/quoted_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/utf8.hpp"

namespace velkor {
namespace {

void append_escape(std::string& out, const char* format, unsigned value) {
    char escape[16];
    // Both formats print at most two hex digits here (bytes, and control codes below 0xa0), well
    // within the 16-byte buffer.
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, i, code);
        if (length == 0) {
            // Not text: the byte is shown, so the message stays valid UTF-8.
            append_escape(out, "\\x{%x}", static_cast<unsigned char>(text[i]));
            // Moving on by one byte lets decoding resynchronise. For example, bytes 0xC3 0x41
            // become \x{c3} and then A.
            ++i;
            continue;
        }
        switch (code) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            // Every other character, including non-ASCII ones above U+009F, is copied as its
            // original bytes.
            default:
                // C0 and C1 control characters and DEL.
                if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
                    append_escape(out, "\\u{%x}", code);
                else
                    out.append(text.substr(i, length));
        }
        i += length;
    }
    out.push_back('"');
    return out;
}

}  // namespace velkor
