// Hash maps keyed by name that can be searched with a string_view, so a lookup on a hot path
// never builds a string.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkor {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

template <class Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

// A name map that visits its entries in the order they were first inserted, for lookups whose
// result must not depend on hash order. Replacing an entry keeps its place.
template <class Value>
class OrderedNameMap {
public:
    using value_type = std::pair<std::string, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    template <class V>
    void insert_or_assign(std::string name, V&& value) {
        if (const auto found = positions_.find(name); found != positions_.end()) {
            entries_[found->second].second = std::forward<V>(value);
            return;
        }
        positions_.emplace(name, entries_.size());
        entries_.emplace_back(std::move(name), std::forward<V>(value));
    }
    // Like insert_or_assign, but an existing entry is left as it is.
    template <class V>
    void emplace(std::string name, V&& value) {
        if (positions_.contains(name)) return;
        insert_or_assign(std::move(name), std::forward<V>(value));
    }

    [[nodiscard]] const_iterator find(std::string_view name) const {
        const auto found = positions_.find(name);
        return found == positions_.end() ? end() : entries_.begin() + found->second;
    }
    [[nodiscard]] const_iterator begin() const noexcept { return entries_.begin(); }
    [[nodiscard]] const_iterator end() const noexcept { return entries_.end(); }
    [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
    std::vector<value_type> entries_;
    NameMap<std::size_t> positions_;
};

}  // namespace velkor
