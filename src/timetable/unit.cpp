/*
 * Turns each value of the events' unit dictionary into a Unit, after checking that the dictionary
 * holds valid Utf8 text. create_units_map first makes every entry an Asset, or None where the
 * value is null. It then builds one FirstPositions over the dictionary and uses it to find the
 * first entry equal to each track name, snapper, snapper output and phrase. Each match overwrites
 * that one entry, step by step, so a later step wins. The public identify_tracks repeats only the
 * track step on an existing list, after checking that the list has one unit per dictionary value.
 */
#include "timetable/unit.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace velkor {
namespace {

TimeTableError message(std::string text) { return TimeTableError::Message{std::move(text)}; }

// Fails when the unit column is not Utf8 or when check_utf8 rejects its text. The returned view is
// the dictionary that every position in a unit list indexes.
std::expected<arrow::Utf8View, TimeTableError> unit_values(const Events& events) {
    auto values = events.unit.values().utf8();
    if (!values) return std::unexpected(message("Error in units column, expected strings"));
    if (auto text = check_utf8(*values, "units"); !text) return std::unexpected(text.error());
    return *values;
}

// Position of the first non-null value equal to each text, so that matching many names stays
// linear in the dictionary sizes. A small dictionary is searched in place: comparing a few
// texts costs less than building a hash map of them.
class FirstPositions {
public:
    explicit FirstPositions(const arrow::Utf8View& values) : values_(values) {
        // With 16 values or fewer no map is built, and find scans values_ instead.
        if (values.size() <= kSearchInPlace) return;
        positions_.reserve(static_cast<std::size_t>(values.size()));
        // emplace keeps a key that is already present, so a repeated text maps to its first
        // position, just as the in-place scan finds it. For values A, B, A, the text A maps to 0.
        for (std::int64_t i = 0; i < values.size(); ++i)
            if (!values.is_null(i))
                positions_.emplace(values.value(i), static_cast<std::size_t>(i));
    }

    // Returns the dictionary position to overwrite. Null entries are never matched, and a text
    // absent from the dictionary gives nullopt, so that name changes no unit.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view text) const {
        if (values_.size() <= kSearchInPlace) {
            for (std::int64_t i = 0; i < values_.size(); ++i)
                if (!values_.is_null(i) && values_.value(i) == text)
                    return static_cast<std::size_t>(i);
            return std::nullopt;
        }
        const auto found = positions_.find(text);
        if (found == positions_.end()) return std::nullopt;
        return found->second;
    }

private:
    static constexpr std::int64_t kSearchInPlace = 16;

    arrow::Utf8View values_;
    std::unordered_map<std::string_view, std::size_t> positions_;
};

// Track dictionary position i becomes Track{i} on the unit equal to its name. units is changed in
// place, so a null name met partway through fails the call after earlier tracks were already
// written.
std::expected<void, TimeTableError> identify_tracks(const FirstPositions& units_by_text,
                                                    const Events& events,
                                                    std::vector<Unit>& units) {
    auto tracks = events.track.values().utf8();
    if (!tracks) return std::unexpected(message("Error in tracks column, expected strings"));
    if (auto text = check_utf8(*tracks, "tracks"); !text) return std::unexpected(text.error());
    for (std::int64_t i = 0; i < tracks->size(); ++i) {
        if (tracks->is_null(i)) return std::unexpected(message("Missing Track Value"));
        if (const auto u = units_by_text.find(tracks->value(i)))
            units[*u] = Unit::Track{static_cast<std::uint64_t>(i)};
    }
    return {};
}

}  // namespace

// One text per variant case. The last branch is reached only by Phrase, since the other five cases
// are tested first.
std::string Unit::description() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Track>) {
                return "Track(" + std::to_string(c.key) + ")";
            } else if constexpr (std::is_same_v<C, Asset>) {
                return "Asset(" + c.name + ")";
            } else if constexpr (std::is_same_v<C, None>) {
                return "<none>";
            } else if constexpr (std::is_same_v<C, Snapper>) {
                return "Snapper(" + c.name + ")";
            } else if constexpr (std::is_same_v<C, Snap>) {
                return "Snap(" + c.name + ")";
            } else {
                return "Phrase(" + c.name + ")";
            }
        },
        value);
}

// The order of the passes decides the result. A name that is both a track and a phrase ends as
// Phrase. For units USD, X, where X is also a snapper output, the result is Asset(USD), Snap(X).
std::expected<std::vector<Unit>, TimeTableError> create_units_map(const Expressions& expressions,
                                                                  const Events& events) {
    auto values = unit_values(events);
    if (!values) return std::unexpected(std::move(values.error()));
    std::vector<Unit> units;
    units.reserve(static_cast<std::size_t>(values->size()));
    for (std::int64_t i = 0; i < values->size(); ++i) {
        if (values->is_null(i)) units.emplace_back(Unit::None{});
        else units.emplace_back(Unit::Asset{std::string(values->value(i))});
    }

    // Built once and shared by every lookup pass below, so the hash map, when needed, is made only
    // once.
    const FirstPositions units_by_text(*values);
    if (auto tracks = identify_tracks(units_by_text, events, units); !tracks)
        return std::unexpected(std::move(tracks.error()));
    // A snapper's own name is matched before its outputs. An output named like the snapper
    // therefore turns that entry into Snap.
    for (const auto& [name, snapper] : expressions.snappers) {
        if (const auto u = units_by_text.find(name)) units[*u] = Unit::Snapper{name};
        for (const std::string& out : snapper.out)
            if (const auto u = units_by_text.find(out)) units[*u] = Unit::Snap{out};
    }
    for (const auto& entry : expressions.phrases)
        if (const auto u = units_by_text.find(entry.first))
            units[*u] = Unit::Phrase{entry.first};
    return units;
}

// Rebuilds the text positions from the events' unit column, because the caller's list carries no
// positions of its own.
std::expected<void, TimeTableError> identify_tracks(const Events& events,
                                                    std::vector<Unit>& units) {
    auto values = unit_values(events);
    if (!values) return std::unexpected(std::move(values.error()));
    // Positions index units; a list made for another dictionary would be written out of bounds.
    if (units.size() != static_cast<std::size_t>(values->size()))
        return std::unexpected(message("Expected " + std::to_string(values->size()) +
                                       " units, one per unit dictionary value, got " +
                                       std::to_string(units.size())));
    return identify_tracks(FirstPositions(*values), events, units);
}

}  // namespace velkor
