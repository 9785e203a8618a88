/*
 * Parses op texts into the Op variant and applies the arithmetic ops to value vectors.
 * with_element_op picks the element function for "+", ">" or "<" and fails with UnknownOp for no
 * op or a condition name. ops_map builds one Op per op dictionary value, not per event row.
 */
#include "timetable/op.hpp"

#include <string>

#include "core/vector_ops.hpp"
#include "timetable/event.hpp"

namespace velkor {

Op Op::from_text(std::optional<std::string_view> text) {
    if (!text) return Empty{};
    if (*text == "+") return Add{};
    if (*text == ">") return Max{};
    if (*text == "<") return Min{};
    return Named{std::string(*text)};
}

std::string_view Op::text() const {
    if (is<Add>()) return "+";
    if (is<Max>()) return ">";
    if (is<Min>()) return "<";
    if (const auto* named = std::get_if<Named>(&value)) return named->text;
    // No op has the empty text, so an UnknownOp raised for it carries an empty string.
    return "";
}

namespace {

// f(target entry, value entry) of each arithmetic op; for other ops, UnknownOp.
template <class Use>
std::expected<void, TimeTableError> with_element_op(const Op& op, Use use) {
    if (op.is<Op::Add>()) return use(plus);
    if (op.is<Op::Max>()) return use([](double t, double x) { return max_ignoring_nan(t, x); });
    if (op.is<Op::Min>()) return use([](double t, double x) { return min_ignoring_nan(t, x); });
    // Reached for Empty and Named ops.
    return std::unexpected(TimeTableError::UnknownOp{std::string(op.text())});
}

}  // namespace

std::expected<void, TimeTableError> Op::apply(ValueVector& target, const ValueVector& v) const {
    return with_element_op(*this, [&](auto f) -> std::expected<void, TimeTableError> {
        // A length mismatch is reported as the value's length being combined into the target's
        // length.
        if (auto done = combine_into(target, v, f); !done)
            return std::unexpected(TimeTableError::Message{
                "Op '" + std::string(text()) + "' cannot combine a value of length " +
                std::to_string(done.error().right) + " into one of length " +
                std::to_string(done.error().left)});
        return {};
    });
}

std::expected<void, TimeTableError> Op::apply_to_zero(ValueVector& v) const {
    return with_element_op(*this, [&](auto f) -> std::expected<void, TimeTableError> {
        // Each entry becomes f(0, x). For x = -3, "+" gives -3, ">" gives 0 and "<" gives -3.
        for (double& x : v) x = f(0.0, x);
        return {};
    });
}

std::expected<std::vector<Op>, TimeTableError> ops_map(const Events& events) {
    // Fails when the dictionary's values are not strings.
    auto values = events.op.values().utf8();
    if (!values)
        return std::unexpected(TimeTableError::Message{"Error in ops column, expected strings"});
    // Every value is checked as UTF-8 before any Named op copies its text.
    if (auto text = check_utf8(*values, "ops"); !text) return std::unexpected(text.error());
    std::vector<Op> ops;
    ops.reserve(static_cast<std::size_t>(values->size()));
    for (std::int64_t i = 0; i < values->size(); ++i)
        ops.push_back(Op::from_text(values->is_null(i) ? std::nullopt
                                                        : std::optional(values->value(i))));
    return ops;
}

}  // namespace velkor
