/*
 * Tests Op: how text becomes an operation, how apply folds a value vector into a target, and how
 * ops_map turns the op dictionary into one Op per dictionary value. Only the exact texts "+", ">"
 * and "<" become Add, Max and Min. A null text is Empty, and every other text, blank or padded
 * included, is kept verbatim as Named. apply broadcasts a one-entry side, treats NaN according to
 * the operation, and on failure reports and leaves the target as it was.
 */
#include "timetable/op.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/expect_values.hpp"

#include "event_batch.hpp"
#include "timetable/event.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

using test::same_values;
ValueVector from(const std::vector<double>& v) { return test::values(v); }

struct TextCase {
    std::optional<std::string> text;
    Op op;
    const char* shown;
};

class OpText : public testing::TestWithParam<TextCase> {};

TEST_P(OpText, ReadsExactlyAndShowsItsText) {
    const auto& c = GetParam();
    const Op op = Op::from_text(c.text);
    EXPECT_EQ(op, c.op);
    EXPECT_EQ(op.text(), c.shown);
}

// The empty string becomes Named{""}, not Empty, though both show as empty text; surrounding
// spaces are kept, so " +" is not Add.
INSTANTIATE_TEST_SUITE_P(
    Texts, OpText,
    testing::Values(TextCase{"+", Op::Add{}, "+"}, TextCase{">", Op::Max{}, ">"},
                    TextCase{"<", Op::Min{}, "<"}, TextCase{std::nullopt, Op::Empty{}, ""},
                    TextCase{"", Op::Named{""}, ""}, TextCase{" +", Op::Named{" +"}, " +"},
                    TextCase{"+ ", Op::Named{"+ "}, "+ "}, TextCase{">>", Op::Named{">>"}, ">>"},
                    TextCase{"Exercise", Op::Named{"Exercise"}, "Exercise"}));

struct ApplyCase {
    const char* name;
    friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }
    const char* op;
    std::vector<double> target;
    std::vector<double> value;
    std::vector<double> result;
};

class OpApply : public testing::TestWithParam<ApplyCase> {};

TEST_P(OpApply, CombinesWithBroadcastingAndNanRules) {
    const auto& c = GetParam();
    ValueVector target = from(c.target);
    ASSERT_TRUE(Op::from_text(c.op).apply(target, from(c.value)));
    EXPECT_TRUE(same_values(target, c.result));
}

// A one-entry value spreads over the target (1,2 plus 10 gives 11,12), and a one-entry target
// grows to the value's length (5 plus 1,2,3 gives 6,7,8). Add keeps a NaN. Max and Min take the
// other side when one side is NaN: max of [1,NaN,3] and [2,2,NaN] is [2,2,3]. They stay NaN only
// when both sides are NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpApply,
    testing::Values(
        ApplyCase{"add_equal", "+", {1, 2}, {10, 20}, {11, 22}},
        ApplyCase{"add_single_value", "+", {1, 2}, {10}, {11, 12}},
        ApplyCase{"add_single_target_grows", "+", {5}, {1, 2, 3}, {6, 7, 8}},
        ApplyCase{"add_nan_stays", "+", {nan, 1}, {1}, {nan, 2}},
        ApplyCase{"max_nan_either_side", ">", {1, nan, 3}, {2, 2, nan}, {2, 2, 3}},
        ApplyCase{"min_nan_either_side", "<", {1, nan, 3}, {2, 2, nan}, {1, 2, 3}},
        ApplyCase{"max_single_value", ">", {1, 5, nan}, {3}, {3, 5, 3}},
        ApplyCase{"min_single_value", "<", {4, -1}, {0}, {0, -1}},
        ApplyCase{"max_both_nan", ">", {nan}, {nan}, {nan}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
    Op op;
    std::vector<double> value;
    const char* message;
};

class OpApplyFailure : public testing::TestWithParam<FailureCase> {};

// The target starts as [1,2] in every case, so the last check shows a refused apply wrote nothing.
TEST_P(OpApplyFailure, ReportsAndLeavesTargetUnchanged) {
    const auto& c = GetParam();
    ValueVector target{1, 2};
    const auto failed = c.op.apply(target, from(c.value));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.message);
    EXPECT_TRUE(same_values(target, std::vector<double>{1, 2}));
}

// Empty and any Named op cannot be applied. A value longer than the target, or an empty one, is
// refused rather than broadcast.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpApplyFailure,
    testing::Values(
        FailureCase{"empty", Op::Empty{}, {1, 1}, "Unknown Op ''"},
        FailureCase{"empty_text", Op::Named{""}, {1, 1}, "Unknown Op ''"},
        FailureCase{"blank_plus", Op::Named{" +"}, {1}, "Unknown Op ' +'"},
        FailureCase{"condition", Op::Named{"Alive"}, {1}, "Unknown Op 'Alive'"},
        FailureCase{"add_longer", Op::Add{}, {1, 2, 3},
                    "Op '+' cannot combine a value of length 3 into one of length 2"},
        FailureCase{"max_empty", Op::Max{}, {},
                    "Op '>' cannot combine a value of length 0 into one of length 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// An event table whose op dictionary holds values in the given format.
std::expected<std::vector<Op>, TimeTableError> ops_of(const testing_support::Texts& ops,
                                                      const char* format = "u") {
    using namespace testing_support;
    // A one-row event batch; only its op column is then swapped for a dictionary in the requested
    // format.
    auto fields = event_fields(EventColumns{.times = {0},
                                            .track_keys = {0},
                                            .tracks = {"A"},
                                            .op_keys = {0},
                                            .quantities = {1.0},
                                            .unit_keys = {0},
                                            .units = {"USD"}});
    // Index 2 is the op column in event_fields' order.
    fields[2] = arrow::testing::named("op", dictionary({0}, ops, format));
    const BuiltBatch built = build(std::move(fields));
    const auto events = Events::create(built.batch);
    EXPECT_TRUE(events);
    return ops_map(*events);
}

TEST(OpsMap, OneOpPerDictionaryValueInOrder) {
    // The result follows the dictionary, not the rows: the single row uses key 0, yet all eight
    // values are mapped, and the repeated "+" yields a second Add.
    const auto ops = ops_of({"+", std::nullopt, ">", "<", "", " +", "Exercise", "+"});
    ASSERT_TRUE(ops);
    EXPECT_EQ(*ops, (std::vector<Op>{Op::Add{}, Op::Empty{}, Op::Max{}, Op::Min{}, Op::Named{""},
                                     Op::Named{" +"}, Op::Named{"Exercise"}, Op::Add{}}));
}

TEST(OpsMap, RefusesValuesThatAreNotUtf8) {
    // Large-string ("U") and string-view ("vu") dictionaries are refused, unlike the default "u"
    // layout.
    for (const char* format : {"U", "vu"}) {
        const auto ops = ops_of({"+"}, format);
        ASSERT_FALSE(ops) << format;
        EXPECT_EQ(ops.error().message(), "Error in ops column, expected strings");
    }
}

}  // namespace
}  // namespace velkor
