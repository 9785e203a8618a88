/*
 * Checks MCModel's pricing loop against ScriptedModel, whose paths need no outside engine. Its
 * state holds a fixed number of paths, and each advance multiplies the discount factors by the
 * next scripted step and logs the time. It answers only the names placed in known. The first test
 * traces three paths and checks the per-path ledger and its mean; the second checks that model
 * values of the wrong length fail with the event named.
 */
#include "qmc/mc_model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/expect_values.hpp"
#include "../qfd/contract.hpp"
#include "core/vector_ops.hpp"
#include "support/constants.hpp"

namespace velkor {
namespace {

using test::Contract;
using test::Row;
using test::values;

// Paths without Python: each advance multiplies df by the next scripted step; the values of
// the names it knows are fixed.
class ScriptedModel final : public MCModel {
public:
    ScriptedModel(std::size_t paths, std::vector<ValueVector> steps)
        : paths_(paths), steps_(std::move(steps)), assets_(usd()) {}

    // Values get_model_val_mc returns by name, matched exactly; std::less<> lets a string_view be
    // looked up without building a string.
    std::map<std::string, ValueVector, std::less<>> known;
    // Times passed to advance, in call order. It is mutable because advance is const, and its size
    // chooses the next scripted step.
    mutable std::vector<std::int64_t> advanced;

    std::expected<FwdModelStateGeneric, ModelError> create_state_mc(
        const TimeTable& timetable) const override {
        return FwdModelStateGeneric::create(timetable, paths_);
    }
    std::expected<std::optional<ValueVector>, ModelError> get_model_val_mc(
        const FwdModelStateGeneric&, std::string_view name) const override {
        const auto found = known.find(name);
        // A name missing from known gives an empty optional rather than an error.
        if (found == known.end()) return std::optional<ValueVector>();
        return found->second;
    }
    std::expected<void, ModelError> advance(FwdModelStateGeneric& state,
                                            std::int64_t ts) const override {
        // The k-th advance uses steps_[k]; at() throws std::out_of_range if the engine advances
        // more often than steps were scripted.
        const ValueVector& step = steps_.at(advanced.size());
        advanced.push_back(ts);
        if (auto done = combine_into(state.df, step, times); !done)
            return std::unexpected(ModelError::Message{"bad step"});
        return {};
    }
    // Events at this time are valued before any advance, which is why the first test logs only
    // P+year.
    std::int64_t pricing_ts() const override { return P; }
    std::uint32_t flags() const override { return 0; }
    const Assets& assets() const override { return assets_; }

private:
    static Assets usd() {
        std::vector<NamedCurve> curves;
        curves.emplace_back(
            "USD",
            AssetLogFwd::create(ValueVector{1.0}, ValueVector{0.02}, FwdBase::Base{}).value());
        return Assets("USD", std::move(curves));
    }

    std::size_t paths_;
    std::vector<ValueVector> steps_;
    Assets assets_;
};

TEST(MCModel, ValuesPathByPathAndAveragesTrackZero) {
    ScriptedModel model(3, {values({0.5, 1.0, 2.0})});
    model.known.emplace("S", values({1.0, 2.0, 3.0}));
    const Contract contract({
        {P, "main", "+", 10.0, "S"},         // at the pricing time: no step, df = [1]
        {P + year, "main", "+", 1.0, "S"},   // the model's own values, discounted per path
        {P + year, "main", "+", 2.0, "USD"}, // unknown to the model: the curve's 1 per unit
    });
    const auto ledger = model.calculate(contract.timetable());
    ASSERT_TRUE(ledger) << ledger.error().message();
    // One advance only: the event at P needs none, and the two events at P+year share one.
    EXPECT_EQ(model.advanced, std::vector<std::int64_t>{P + year});
    // Traced: at P, df=[1] and 10 × S adds [10,20,30]. Advancing makes df=[0.5,1,2], so 1 × S adds
    // [0.5,2,6] and 2 USD adds [1,2,4]. The total is [11.5,24,40].
    EXPECT_TRUE(test::same_values(ledger->pv_vec(0)->get(), {11.5, 24.0, 40.0}));
    EXPECT_EQ(model.price(*ledger), (11.5 + 24.0 + 40.0) / 3.0);
}

TEST(MCModel, ModelValuesOfAnotherLengthAreRefused) {
    ScriptedModel model(3, {values({0.5, 1.0, 2.0})});
    // Two values for three paths; only a single broadcast value or one value per path is accepted,
    // as the message checked below says.
    model.known.emplace("S", values({1.0, 2.0}));
    const Contract contract({{P + year, "main", "+", 1.0, "S"}});
    const auto ledger = model.calculate(contract.timetable());
    ASSERT_FALSE(ledger);
    const std::string message = ledger.error().message();
    EXPECT_TRUE(message.starts_with("Error at event:\n  #0: ")) << message;
    EXPECT_TRUE(message.ends_with(", caused by \nValues of 'S' have 2 entries where 1 or 3 were "
                                  "expected"))
        << message;
}

}  // namespace
}  // namespace velkor
