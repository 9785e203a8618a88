/*
 * Checks how a ledger settles one event on one track: one_track_event with an add, max or min op,
 * and one_track_weights with per-path weights, update the present value and, as the flags ask,
 * record a choice vector and a cashflow. Each case starts from a track that already holds a later
 * payment, so the tests also show how wins zero that later record and weights scale it. The
 * Settlement fixture seeds the payment, and parameterized suites cover the op cases, weight cases,
 * flag values and a track's first settlement. EagerLedger restates the rules by applying every
 * mask and scale at once, and a seeded random comparison requires the ledger to match it bit for
 * bit.
 */
#include "ledger/settlement.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <ostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/expect_values.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

using test::same_values;
using test::values;

// Both recording bits are set, so settlements store choice vectors as well as cashflow records.
constexpr std::uint32_t records = stat_flags::choices | stat_flags::cashflow;

// Track 0 on two paths already holds a later payment ("+" at event 9), recorded as a cashflow;
// the event under test is event 4.
class Settlement : public testing::Test {
protected:
    // Adding to a new track starts from zeros, so the present value becomes the continuation and
    // the event 9 record equals it.
    void pay_later(const std::vector<double>& continuation, std::uint32_t flags = records) {
        ASSERT_TRUE(ledger.one_track_event(Op::Add{}, 0, values(continuation), 9, flags));
    }

    // Returns a copy, or nullopt when the track has no record at that event.
    std::optional<ValueVector> cashflow(const CashflowMap& taken, EventIndex event,
                                        TrackKey track = 0) {
        const ValueVector* found = taken.find(track, event);
        return found != nullptr ? std::optional<ValueVector>(*found) : std::nullopt;
    }

    Ledger ledger{2};
};

// Holds one case: the op text, the continuation paid at event 9, the value settled at event 4, and
// the expected present value, choice vector and records.
struct ChoiceCase {
    const char* name;
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
    const char* op;
    std::vector<double> continuation;
    std::vector<double> value;
    std::vector<double> pv;
    // nullopt means no choice vector at all is expected for event 4, as with "+".
    std::optional<std::vector<std::uint64_t>> choice;
    std::optional<std::vector<double>> own;  // the event's cashflow record
    std::vector<double> later;               // event 9's record afterwards
};

class SettleEvent : public Settlement, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(SettleEvent, UpdatesPresentValueAndRecords) {
    const auto& c = GetParam();
    pay_later(c.continuation);
    // Op::from_text turns the case's text into the op, and the value is broadcast when it has one
    // entry.
    ASSERT_TRUE(ledger.one_track_event(Op::from_text(c.op), 0, values(c.value), 4, records));

    EXPECT_TRUE(same_values(ledger.pv_vec(0)->get(), c.pv));
    const ChoiceVector* choice = ledger.choices().find(4, 0);
    // A present or absent choice vector must match the case before its entries are compared.
    ASSERT_EQ(choice != nullptr, c.choice.has_value());
    if (choice != nullptr) {
        EXPECT_TRUE(same_values(*choice, *c.choice));
    }
    const CashflowMap taken = ledger.take_cashflows();
    const auto own = cashflow(taken, 4);
    ASSERT_EQ(own.has_value(), c.own.has_value());
    if (own) {
        EXPECT_TRUE(same_values(*own, *c.own));
    }
    // Event 9's record always exists here; winning paths of a max or min have zeroed it.
    EXPECT_TRUE(same_values(*cashflow(taken, 9), c.later));
}

// Worked example for max_wins_first_path: 5 against {3, 7} wins only on path 0, so the present
// value is {5, 7}, the choice is {1, 0}, event 4 pays {5, 0} and event 9 keeps {0, 7}. A NaN
// continuation takes the value without a win, so nothing is zeroed. A single-entry zero still wins
// and masks but stores no record of its own, while {0, 0} and a single NaN are stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettleEvent,
    testing::Values(
        ChoiceCase{"max_wins_first_path", ">", {3, 7}, {5}, {5, 7}, {{1, 0}}, {{5, 0}}, {0, 7}},
        ChoiceCase{"min_wins_second_path", "<", {3, 7}, {5}, {3, 5}, {{0, 1}}, {{0, 5}}, {3, 0}},
        ChoiceCase{"equal_values_never_win", ">", {3, 7}, {3, 7}, {3, 7}, {{0, 0}}, {{0, 0}},
                   {3, 7}},
        ChoiceCase{"nan_value_keeps_continuation", ">", {3, 7}, {nan, 9}, {3, 9}, {{0, 1}},
                   {{0, 9}}, {3, 0}},
        ChoiceCase{"nan_continuation_takes_value_without_choice", ">", {nan, 7}, {5}, {5, 7},
                   {{0, 0}}, {{0, 0}}, {nan, 7}},
        ChoiceCase{"min_nan_continuation", "<", {nan, 7}, {5}, {5, 5}, {{0, 1}}, {{0, 5}},
                   {nan, 0}},
        ChoiceCase{"single_zero_masks_but_records_nothing", ">", {-1, 7}, {0}, {0, 7}, {{1, 0}},
                   std::nullopt, {0, 7}},
        ChoiceCase{"full_length_zeros_are_recorded", ">", {-1, 7}, {0, 0}, {0, 7}, {{1, 0}},
                   {{0, 0}}, {0, 7}},
        ChoiceCase{"single_nan_is_recorded", ">", {3, 7}, {nan}, {3, 7}, {{0, 0}}, {{0, 0}},
                   {3, 7}},
        ChoiceCase{"add_records_whole_value", "+", {3, 7}, {5}, {8, 12}, std::nullopt,
                   {{5, 5}}, {3, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

class SettleFlags : public Settlement, public testing::WithParamInterface<std::uint32_t> {};

// The later payment is made with the same flags, so with the cashflow bit off not even event 9 has
// a record.
TEST_P(SettleFlags, RecordOnlyWhatTheFlagsAskFor) {
    const std::uint32_t flags = GetParam();
    pay_later({3, 7}, flags);
    ASSERT_TRUE(ledger.one_track_event(Op::Max{}, 0, ValueVector{5}, 4, flags));
    EXPECT_TRUE(same_values(ledger.pv_vec(0)->get(), {5, 7}));
    // For each listed value, choices are recorded exactly when the choices bit is set, and
    // cashflows exactly when the cashflow bit is set.
    EXPECT_EQ(ledger.choices().empty(), (flags & stat_flags::choices) == 0);
    EXPECT_EQ(ledger.take_cashflows().empty(), (flags & stat_flags::cashflow) == 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, SettleFlags, testing::Values(0u, 1u, 2u, 4u, 8u, 15u));

TEST_F(Settlement, UnknownOpFailsAndKeepsTheContinuation) {
    pay_later({3, 7});
    // An empty op fails wrapped as an op error, and the checks below show it changes no value and
    // records nothing.
    const auto failed = ledger.one_track_event(Op::Empty{}, 0, ValueVector{5}, 4, records);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Error in Op, caused by \nUnknown Op ''");
    EXPECT_TRUE(same_values(ledger.pv_vec(0)->get(), {3, 7}));
    EXPECT_TRUE(ledger.choices().empty());
    EXPECT_FALSE(cashflow(ledger.take_cashflows(), 4));
}

TEST_F(Settlement, ConditionNameOnANewTrackFailsAfterCreatingItsZeroValue) {
    // Track 1 is new and the flags are zero, so only the track's creation can be seen.
    const auto failed = ledger.one_track_event(Op::Named{"Alive"}, 1, ValueVector{5}, 4, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Error in Op, caused by \nUnknown Op 'Alive'");
    // The zero present value exists after the failure, so the track is created before the op is
    // checked.
    EXPECT_TRUE(same_values(ledger.pv_vec(1)->get(), {0, 0}));
}

// A track's first settlement is the op against a zero continuation, bit for bit: the sign of
// a zero and NaN handling included, for a full-length value and for a broadcast one.
class FirstSettlement : public testing::TestWithParam<const char*> {};

// Each value is settled on a fresh four-path ledger and compared with Op::apply on four zeros,
// checking all three value shapes.
TEST_P(FirstSettlement, IsTheOpAppliedToZeros) {
    const Op op = Op::from_text(GetParam());
    for (const std::vector<double>& v : {std::vector<double>{-0.0, nan, -3.0, 2.0},
                                         std::vector<double>{-0.0}, std::vector<double>{nan}}) {
        Ledger ledger(4);
        ASSERT_TRUE(ledger.one_track_event(op, 0, values(v), 0, 0));
        ValueVector expected(4, 0.0);
        ASSERT_TRUE(op.apply(expected, values(v)));
        const ValueVector& pv = ledger.pv_vec(0)->get();
        ASSERT_EQ(pv.size(), 4u);
        // Bits are compared because EXPECT_EQ on doubles would treat -0.0 as equal to 0.0 and NaN
        // as unequal to itself.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(pv[i]), std::bit_cast<std::uint64_t>(expected[i]))
                << GetParam() << " entry " << i << " of " << v.size() << "-entry value";
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, FirstSettlement, testing::Values("+", ">", "<"));

// Zeroing on a win is per track: track 1's max must not touch track 0's record at event 9.
TEST_F(Settlement, ChoiceOnAnotherTrackLeavesThisTrackAlone) {
    pay_later({3, 7});
    ASSERT_TRUE(ledger.one_track_event(Op::Max{}, 1, ValueVector{100}, 4, records));
    EXPECT_TRUE(same_values(ledger.pv_vec(0)->get(), {3, 7}));
    EXPECT_TRUE(same_values(ledger.pv_vec(1)->get(), {100, 100}));
    const CashflowMap taken = ledger.take_cashflows();
    EXPECT_TRUE(same_values(*cashflow(taken, 9), {3, 7}));
    // 100 beats the zero start of the new track 1 on both paths, so its own record is the full
    // value.
    EXPECT_TRUE(same_values(*cashflow(taken, 4, 1), {100, 100}));
}

// Refused inputs below must leave the present value, choices and records as the later payment set
// them.
TEST_F(Settlement, VectorsOfAnotherLengthAreRefusedBeforeAnythingChanges) {
    pay_later({3, 7});
    const std::string message =
        "Track 0 holds vectors of length 2 but was given a vector of length 3";
    const auto bad_value = ledger.one_track_event(Op::Max{}, 0, ValueVector{9, 9, 9}, 4, records);
    ASSERT_FALSE(bad_value);
    EXPECT_EQ(bad_value.error().message(), message);
    // For weights, the weights vector's length is what is checked: three weights are refused,
    // while the single-entry value is allowed.
    const auto bad_weights =
        ledger.one_track_weights(ValueVector{1, 1, 1}, 0, ValueVector{9}, 4, records);
    ASSERT_FALSE(bad_weights);
    EXPECT_EQ(bad_weights.error().message(), message);
    // An empty value fails even on a missing track, and the message gives the ledger's path count
    // as the length the track holds.
    const auto empty_value = ledger.one_track_event(Op::Add{}, 3, ValueVector{}, 4, records);
    ASSERT_FALSE(empty_value);
    EXPECT_EQ(empty_value.error().message(),
              "Track 3 holds vectors of length 2 but was given a vector of length 0");

    EXPECT_TRUE(same_values(ledger.pv_vec(0)->get(), {3, 7}));
    // Unlike the unknown-op case, this refusal leaves track 3 uncreated.
    EXPECT_FALSE(ledger.pv_vec(3));
    EXPECT_TRUE(ledger.choices().empty());
    const CashflowMap taken = ledger.take_cashflows();
    EXPECT_FALSE(cashflow(taken, 4));
    EXPECT_TRUE(same_values(*cashflow(taken, 9), {3, 7}));
}

// Holds one case: the weights and value settled at event 4, the expected present value, and the
// records at events 4 and 9.
struct WeightsCase {
    const char* name;
    friend void PrintTo(const WeightsCase& c, std::ostream* os) { *os << c.name; }
    std::vector<double> weights;
    std::vector<double> value;
    std::vector<double> pv;
    std::optional<std::vector<double>> own;
    std::vector<double> later;
};

class SettleWeights : public Settlement, public testing::WithParamInterface<WeightsCase> {};

// Each case settles against a continuation of {4, 8} paid at event 9.
TEST_P(SettleWeights, MixesValueIntoContinuationAndScalesLaterCashflows) {
    const auto& c = GetParam();
    pay_later({4, 8});
    ASSERT_TRUE(ledger.one_track_weights(values(c.weights), 0, values(c.value), 4, records));
    EXPECT_TRUE(same_values(ledger.pv_vec(0)->get(), c.pv));
    // Weighted settlement records no choice vector even with the choices bit set.
    EXPECT_TRUE(ledger.choices().empty());
    const CashflowMap taken = ledger.take_cashflows();
    const auto own = cashflow(taken, 4);
    ASSERT_EQ(own.has_value(), c.own.has_value());
    if (own) {
        EXPECT_TRUE(same_values(*own, *c.own));
    }
    EXPECT_TRUE(same_values(*cashflow(taken, 9), c.later));
}

// For weights_between_mix, the present value is 4*0.5+2*0.5=3 and 8*0.75+2*0.25=6.5, event 4 pays
// weight times value {1, 0.5}, and event 9 is scaled by one minus the weight to {2, 6}. A NaN
// weight turns path 0 of all three into NaN.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettleWeights,
    testing::Values(
        WeightsCase{"weights_one_replace", {1}, {5}, {5, 5}, {{5, 5}}, {0, 0}},
        WeightsCase{"weights_zero_change_nothing", {0}, {5}, {4, 8}, {{0, 0}}, {4, 8}},
        WeightsCase{"single_zero_value_records_nothing", {0}, {0}, {4, 8}, std::nullopt, {4, 8}},
        WeightsCase{"weights_between_mix", {0.5, 0.25}, {2}, {3, 6.5}, {{1, 0.5}}, {2, 6}},
        WeightsCase{"nan_weight", {nan, 1}, {2}, {nan, 2}, {{nan, 2}}, {nan, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same settlement written the plain way: every mask and scale applied at once to every
// record of the track, in order.
class EagerLedger {
public:
    // n_ is the path count; single-entry inputs are broadcast to it.
    explicit EagerLedger(std::size_t n) : n_(n) {}

    // op is '+', '>' or '<'; choices and records are always kept, as if every flag were set.
    void event(char op, TrackKey track, const std::vector<double>& value, EventIndex event) {
        const std::vector<double> v = full(value);
        std::vector<double>& pv = pvs[track];
        // A new track starts from zeros, as in the ledger.
        if (pv.empty()) pv.assign(n_, 0.0);
        if (op == '+') {
            cashflows[track][event] = v;
            for (std::size_t i = 0; i < n_; ++i) pv[i] = pv[i] + v[i];
            return;
        }
        // Wins are found against the present value before it is updated; any comparison with NaN
        // is false, so a NaN on either side never wins.
        std::vector<bool> wins(n_);
        for (std::size_t i = 0; i < n_; ++i) wins[i] = op == '>' ? v[i] > pv[i] : v[i] < pv[i];
        // Zeroing runs before the new record is written, so the event's own payment is never
        // masked.
        if (auto found = cashflows.find(track); found != cashflows.end())
            for (auto& [e, record] : found->second)
                for (std::size_t i = 0; i < n_; ++i)
                    if (wins[i]) record[i] = 0.0;
        // A single-entry zero records nothing; a full-length zero vector is still recorded.
        if (!(value.size() == 1 && value[0] == 0.0)) {
            std::vector<double> paid(n_);
            for (std::size_t i = 0; i < n_; ++i) paid[i] = wins[i] ? v[i] : 0.0;
            cashflows[track][event] = paid;
        }
        std::vector<std::uint64_t> chosen(n_);
        for (std::size_t i = 0; i < n_; ++i) chosen[i] = wins[i] ? 1 : 0;
        choices[event][track] = chosen;
        // A NaN present value always takes the value, even without a win; a NaN value never
        // replaces a number.
        for (std::size_t i = 0; i < n_; ++i) {
            if (std::isnan(pv[i]))
                pv[i] = v[i];
            else if (!std::isnan(v[i]) && (op == '>' ? v[i] > pv[i] : v[i] < pv[i]))
                pv[i] = v[i];
        }
    }

    void conditional(TrackKey track, const std::vector<double>& weights,
                     const std::vector<double>& value, EventIndex event) {
        const std::vector<double> w = full(weights);
        const std::vector<double> v = full(value);
        // Every existing record of the track is scaled by one minus the weight before this event's
        // record is written.
        if (auto found = cashflows.find(track); found != cashflows.end())
            for (auto& [e, record] : found->second)
                for (std::size_t i = 0; i < n_; ++i) record[i] *= 1.0 - w[i];
        if (!(value.size() == 1 && value[0] == 0.0)) {
            std::vector<double> paid(n_);
            for (std::size_t i = 0; i < n_; ++i) paid[i] = w[i] * v[i];
            cashflows[track][event] = paid;
        }
        std::vector<double>& pv = pvs[track];
        if (pv.empty()) pv.assign(n_, 0.0);
        // With w = 0.5, a present value of 4 and a value of 2 give 4*0.5+2*0.5 = 3.
        for (std::size_t i = 0; i < n_; ++i) pv[i] = pv[i] * (1.0 - w[i]) + v[i] * w[i];
    }

    // Records are keyed track then event, choices event then track, matching
    // CashflowMap::find(track, event) and ChoiceMap::find(event, track).
    std::map<TrackKey, std::vector<double>> pvs;
    std::map<TrackKey, std::map<EventIndex, std::vector<double>>> cashflows;
    std::map<EventIndex, std::map<TrackKey, std::vector<std::uint64_t>>> choices;

private:
    // Only a single-entry vector is broadcast; any other length is returned unchanged.
    std::vector<double> full(const std::vector<double>& v) const {
        return v.size() == 1 ? std::vector<double>(n_, v[0]) : v;
    }

    std::size_t n_;
};

// Equal only if the sizes match and every entry matches bit for bit, so -0.0 differs from 0.0 and
// NaNs compare by their bits.
bool same_bits(const ValueVector& actual, const std::vector<double>& expected) {
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::bit_cast<std::uint64_t>(actual[i]) != std::bit_cast<std::uint64_t>(expected[i]))
            return false;
    return true;
}

// Settles a random mix of "+", ">", "<" and conditional payments (NaN among values and weights,
// single entries among vectors) on a lazy and an eager ledger and compares every bit.
void compare_with_eager(std::uint32_t seed) {
    // Five paths keep the vectors short, and 40 events let masks and scales pile up on the same
    // records.
    constexpr std::size_t paths = 5;
    constexpr EventIndex events = 40;
    std::mt19937 random(seed);
    const double amounts[] = {-2, -1, 0, 0.5, 1, 3, nan};
    const double weights[] = {0, 0.25, 0.5, 1, 1.5, nan};
    // Draws either one entry or one per path, each picked uniformly from the given table.
    auto draw = [&](const auto& from, bool single) {
        std::uniform_int_distribution<std::size_t> pick(0, std::size(from) - 1);
        std::vector<double> v(single ? 1 : paths);
        for (double& x : v) x = from[pick(random)];
        return v;
    };

    Ledger lazy(paths);
    EagerLedger eager(paths);
    // Events run from 39 down to 0, so each one is settled after every later event, and its masks
    // and scales act on their records.
    for (EventIndex e = events; e-- > 0;) {
        const TrackKey track = random() % 2;
        // About a third of values have a single entry; kind 0 adds, 1 pays with weights, 2 takes a
        // max and 3 a min.
        const auto value = draw(amounts, random() % 3 == 0);
        const int kind = static_cast<int>(random() % 4);
        if (kind == 0) {
            ASSERT_TRUE(lazy.one_track_event(Op::Add{}, track, values(value), e, records));
            eager.event('+', track, value, e);
        } else if (kind == 1) {
            // About half of the weight vectors have a single entry.
            const auto w = draw(weights, random() % 2 == 0);
            ASSERT_TRUE(lazy.one_track_weights(values(w), track, values(value), e, records));
            eager.conditional(track, w, value, e);
        } else {
            const char op = kind == 2 ? '>' : '<';
            ASSERT_TRUE(lazy.one_track_event(Op::from_text(std::string(1, op)), track,
                                             values(value), e, records));
            eager.event(op, track, value, e);
        }
    }

    // Every track the eager model touched must have a lazy present value with the same bits.
    for (const auto& [track, pv] : eager.pvs)
        EXPECT_TRUE(same_bits(lazy.pv_vec(track)->get(), pv)) << "track " << track;
    const ChoiceMap choices = lazy.take_choices();
    std::size_t choice_records = 0;
    // Each eager choice must be found in the lazy map; subtracting the lazy map's counts
    // afterwards must give zero, so it holds no extra entries.
    for (const auto& [event, by_track] : eager.choices) {
        for (const auto& [track, chosen] : by_track) {
            ++choice_records;
            const ChoiceVector* found = choices.find(event, track);
            ASSERT_NE(found, nullptr);
            EXPECT_TRUE(same_values(*found, chosen)) << "event " << event;
        }
    }
    for (const auto& [event, by_track] : choices) choice_records -= by_track.size();
    EXPECT_EQ(choice_records, 0u);

    // Records get the same two-way check, by bits, so an extra or missing record fails as well as
    // a differing one.
    const CashflowMap taken = lazy.take_cashflows();
    std::size_t cashflow_records = 0;
    for (const auto& [track, by_event] : eager.cashflows) {
        for (const auto& [event, paid] : by_event) {
            ++cashflow_records;
            const ValueVector* found = taken.find(track, event);
            ASSERT_NE(found, nullptr);
            EXPECT_TRUE(same_bits(*found, paid)) << "track " << track << " event " << event;
        }
    }
    for (const auto& [track, by_event] : taken) cashflow_records -= by_event.size();
    EXPECT_EQ(cashflow_records, 0u);
}

TEST(LazyMasking, GivesExactlyTheEagerResultOnMixedSequences) {
    // An ASSERT inside compare_with_eager ends only that seed's run, and the trace names which
    // seed failed.
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        compare_with_eager(seed);
    }
}

}  // namespace
}  // namespace velkor
