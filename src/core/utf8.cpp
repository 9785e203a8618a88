/*
 * Decodes one UTF-8 sequence by the length class of its lead byte. It rejects truncated sequences,
 * bad continuation bytes, overlong forms, surrogates and values above U+10FFFF; is_utf8 walks the
 * text with it.
 */
#include "core/utf8.hpp"

namespace velkor {

std::size_t utf8_sequence(std::string_view text, std::size_t i, std::uint32_t& code) noexcept {
    // i must be below text.size(): the lead byte is read without a check.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, min = 0x80, code = lead & 0x1fU;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, min = 0x800, code = lead & 0x0fU;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, min = 0x10000, code = lead & 0x07U;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end of the text
    // fails without reading past it.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(k) & 0x3fU);
    }
    // min rejects overlong forms. For example, C0 80 decodes to 0, which is below the two-byte
    // minimum of 0x80.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

bool is_utf8(std::string_view text) noexcept {
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence(text, i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace velkor
