/*
 * Maps an Arrow C data interface format string to a Format giving its kind and layout, from the
 * fixed table above. Timestamps are recognised by prefix, unit and colon, since their time zone
 * suffix varies. Single characters go through a table built at compile time, and longer texts are
 * compared against each table entry in turn. An unknown non-empty text yields a default Format,
 * not an error, so only an empty string or a malformed timestamp fails.
 */
#include "arrow/format.hpp"

#include <array>
#include <optional>

namespace velkor::arrow {
namespace {

using Kind = Format::Kind;

// One format's exact text paired with the layout that parse_format returns for it.
struct KnownFormat {
    std::string_view text;
    Format format;
};

// The fixed formats with their layouts; timestamps carry a time zone and are parsed apart.
constexpr std::array kKnownFormats = {
    KnownFormat{"n", {Kind::Other, 0, false, 0}},
    KnownFormat{"b", {Kind::Other, 2, true, 0}},
    KnownFormat{"c", {Kind::Integer, 2, true, 0}},
    KnownFormat{"C", {Kind::Integer, 2, true, 0}},
    KnownFormat{"s", {Kind::Integer, 2, true, 0}},
    KnownFormat{"S", {Kind::Integer, 2, true, 0}},
    KnownFormat{"i", {Kind::Integer, 2, true, 0}},
    KnownFormat{"I", {Kind::Integer, 2, true, 0}},
    KnownFormat{"l", {Kind::Int64, 2, true, 8}},
    KnownFormat{"L", {Kind::Integer, 2, true, 0}},
    KnownFormat{"e", {Kind::Other, 2, true, 0}},
    KnownFormat{"f", {Kind::Other, 2, true, 0}},
    KnownFormat{"g", {Kind::Float64, 2, true, 8}},
    KnownFormat{"z", {Kind::Other, 3, true, 0}},
    KnownFormat{"Z", {Kind::Other, 3, true, 0}},
    KnownFormat{"u", {Kind::Utf8, 3, true, 4}},
    KnownFormat{"U", {Kind::Other, 3, true, 0}},
    KnownFormat{"tdD", {Kind::Other, 2, true, 0}},
    KnownFormat{"tdm", {Kind::Other, 2, true, 0}},
    KnownFormat{"tts", {Kind::Other, 2, true, 0}},
    KnownFormat{"ttm", {Kind::Other, 2, true, 0}},
    KnownFormat{"ttu", {Kind::Other, 2, true, 0}},
    KnownFormat{"ttn", {Kind::Other, 2, true, 0}},
    KnownFormat{"tDs", {Kind::Other, 2, true, 0}},
    KnownFormat{"tDm", {Kind::Other, 2, true, 0}},
    KnownFormat{"tDu", {Kind::Other, 2, true, 0}},
    KnownFormat{"tDn", {Kind::Other, 2, true, 0}},
    KnownFormat{"tiM", {Kind::Other, 2, true, 0}},
    KnownFormat{"tiD", {Kind::Other, 2, true, 0}},
    KnownFormat{"tin", {Kind::Other, 2, true, 0}},
    KnownFormat{"+s", {Kind::Struct, 1, true, 0}},
    KnownFormat{"+l", {Kind::Other, 2, true, 0}},
    KnownFormat{"+L", {Kind::Other, 2, true, 0}},
    KnownFormat{"+m", {Kind::Other, 2, true, 0}},
};

// The one-character formats by their character: most columns have one.
constexpr auto kOneCharacter = [] {
    // Indexed by character code; characters with no one-character format, and any code of 128 or
    // above, have no entry.
    std::array<std::optional<Format>, 128> table{};
    for (const auto& known : kKnownFormats)
        if (known.text.size() == 1) table[static_cast<unsigned char>(known.text[0])] = known.format;
    // Built by a constexpr lambda, so the lookup costs nothing to set up at run time.
    return table;
}();

}  // namespace

std::expected<Format, std::string> parse_format(std::string_view format) {
    if (format.empty()) return std::unexpected(std::string("format string is empty"));
    // "ts" + unit + ":" + time zone (possibly empty).
    if (format.starts_with("ts")) {
        // For example "tsu:" with an empty zone passes: its size is 4, 'u' is a listed unit and
        // index 3 is ':'. "ts", "tsx:" and "tsu" all fail.
        const std::string_view units = "smun";
        if (format.size() < 4 || units.find(format[2]) == std::string_view::npos ||
            format[3] != ':')
            return std::unexpected("malformed timestamp format '" + std::string(format) + "'");
        // Only the millisecond unit gets its own kind; seconds, microseconds and nanoseconds all
        // map to Timestamp, so the Format does not keep which of them it was.
        const Kind kind = format[2] == 'm' ? Kind::TimestampMs : Kind::Timestamp;
        return Format{kind, 2, true, 8};
    }
    if (format.size() == 1) {
        const auto c = static_cast<unsigned char>(format[0]);
        // The cast keeps c in 0..255, and the size test keeps codes of 128 and above out of the
        // 128-entry table.
        return c < kOneCharacter.size() && kOneCharacter[c] ? *kOneCharacter[c] : Format{};
    }
    // Compared character by character: the texts are one to three characters long, and a
    // library comparison per candidate costs more than the comparison itself.
    for (const auto& known : kKnownFormats) {
        // Lengths are compared first, so the loop below never reads past the end of either text.
        if (known.text.size() != format.size()) continue;
        std::size_t i = 0;
        while (i < format.size() && known.text[i] == format[i]) ++i;
        // i reaches the end only when every character matched.
        if (i == format.size()) return known.format;
    }
    // An unknown text of two or more characters gets the same default Format as an unknown single
    // character.
    return Format{};
}

}  // namespace velkor::arrow
