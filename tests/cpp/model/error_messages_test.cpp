// The texts of the engine's errors: formats, nesting order and the two "caused by" forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "asset/asset_error.hpp"
#include "ledger/ledger_error.hpp"
#include "model/model_error.hpp"
#include "timetable/expr/expr_error.hpp"
#include "timetable/timetable_error.hpp"

namespace velkor {
namespace {

// Shared by the rate case, which quotes it as a cause, and by the out_of_range case, which expects
// it unwrapped.
const std::string kOutOfRange25 =
    "Error: Interpolation out of range at time 2.5.\n Perhaps the time range in "
    "forwards/discount data is too short.";

// Each case builds one error and gives the exact text message() must return.
struct ErrorMessageCase {
    const char* name;
    // Errors from the timetable, ledger, asset and expression code are all stored here as
    // ModelError, converted when each case is built.
    ModelError error;
    std::string text;
};

// Makes failures name the case instead of printing its bytes.
void PrintTo(const ErrorMessageCase& c, std::ostream* os) { *os << c.name; }

class ErrorMessage : public testing::TestWithParam<ErrorMessageCase> {};

// The whole text is compared, so line breaks, quotes and the space before each "\n" are part of
// each format.
TEST_P(ErrorMessage, ReadsExactly) { EXPECT_EQ(GetParam().error.message(), GetParam().text); }

// Timetable errors print their text alone; an unknown op quotes the op text as given, with an
// empty op showing as ''.
INSTANTIATE_TEST_SUITE_P(
    TimeTable, ErrorMessage,
    testing::Values(
        ErrorMessageCase{"unknown_op_empty", TimeTableError::UnknownOp{""}, "Unknown Op ''"},
        ErrorMessageCase{"unknown_op_named", TimeTableError::UnknownOp{" +"}, "Unknown Op ' +'"},
        ErrorMessageCase{"message", TimeTableError::Message{"Missing Track Value"},
                    "Missing Track Value"}),
    [](const auto& info) { return std::string(info.param.name); });

// An op error adds the "Error in Op, caused by \n" prefix with its cause left unquoted, and a
// length mismatch takes the track, the held length and the given length, in that order.
INSTANTIATE_TEST_SUITE_P(
    Ledger, ErrorMessage,
    testing::Values(
        ErrorMessageCase{"op_error", LedgerError::OpError{TimeTableError::UnknownOp{""}},
                    "Error in Op, caused by \nUnknown Op ''"},
        ErrorMessageCase{"track_not_found", LedgerError::TrackNotFound{0}, "Track 0 not found"},
        ErrorMessageCase{"length_mismatch", LedgerError::LengthMismatch{2, 4, 3},
                    "Track 2 holds vectors of length 4 but was given a vector of length 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// Rate and spot errors quote their cause, so a rate error nested in a spot error ends in two
// quotes. Times print without trailing zeros: 1.0 as 1, 2.0 as 2 and 1e-7 as 0.0000001, and a NaN
// time prints as NaN.
INSTANTIATE_TEST_SUITE_P(
    Asset, ErrorMessage,
    testing::Values(
        ErrorMessageCase{"interpolate", AssetError::Interpolate{"boom"}, "InterpolateError boom"},
        ErrorMessageCase{"builder",
                    AssetError::Builder{"Values in the x axis need to be strictly monotonic rising"},
                    "BuilderError Values in the x axis need to be strictly monotonic rising"},
        // The later time is named first, the cause is quoted.
        ErrorMessageCase{"rate", AssetError::rate_error("discount", 1.0, 0.5, AssetError::OutOfRange{2.5}),
                    "Error in 'discount' rate from time 0.5 to 1, caused by \n'" + kOutOfRange25 + "'"},
        ErrorMessageCase{"spot",
                    AssetError::spot_error("discount factor", 2.0, AssetError::DivideByZero{}),
                    "Error in 'discount factor' value at 2, caused by \n'Error: Divide by zero'"},
        ErrorMessageCase{"nested_rate_in_spot",
                    AssetError::spot_error("x", 0.25,
                                           AssetError::rate_error("y", 3.0, 1e-7,
                                                                  AssetError::Unknown{})),
                    "Error in 'x' value at 0.25, caused by \n'Error in 'y' rate from time "
                    "0.0000001 to 3, caused by \n'Unknown error in model''"},
        ErrorMessageCase{"out_of_range", AssetError::OutOfRange{2.5}, kOutOfRange25},
        ErrorMessageCase{"out_of_range_nan",
                    AssetError::OutOfRange{std::numeric_limits<double>::quiet_NaN()},
                    "Error: Interpolation out of range at time NaN.\n Perhaps the time range in "
                    "forwards/discount data is too short."},
        ErrorMessageCase{"divide_by_zero", AssetError::DivideByZero{}, "Error: Divide by zero"},
        ErrorMessageCase{"not_implemented",
                    AssetError::NotImplemented{"Discount is only supported for base asset"},
                    "Feature Not Implemented: `Discount is only supported for base asset`"},
        ErrorMessageCase{"not_found", AssetError::NotFound{"EUR"},
                    "Asset 'EUR' not found in snaps, expressions, or in dataset[ASSETS]"},
        ErrorMessageCase{"unknown", AssetError::Unknown{}, "Unknown error in model"}),
    [](const auto& info) { return std::string(info.param.name); });

// An expression error gets the "Error in Phrase Evaluation" prefix, an event error takes its
// location text and an already formatted cause message, and asset, ledger and timetable errors
// stored as ModelError print exactly their own text with nothing added.
INSTANTIATE_TEST_SUITE_P(
    Model, ErrorMessage,
    testing::Values(
        ErrorMessageCase{"expr", ExprError{"ValueError: bad"},
                    "Error in Phrase Evaluation, caused by \nValueError: bad"},
        ErrorMessageCase{"event",
                    ModelError::Event{"#4: track: \"Track(0)\"",
                                      ModelError(ExprError{"ValueError: bad"}).message()},
                    "Error at event:\n  #4: track: \"Track(0)\", caused by \nError in Phrase "
                    "Evaluation, caused by \nValueError: bad"},
        ErrorMessageCase{"not_implemented", ModelError::NotImplemented{"Snap in FD: s"},
                    "Feature Not Implemented: `Snap in FD: s`"},
        ErrorMessageCase{"event_spec", ModelError::EventSpec{"Missing Unit Name"},
                    "Error in Event Specs: Missing Unit Name"},
        ErrorMessageCase{"message", ModelError::Message{"Empty PV Vector"}, "Empty PV Vector"},
        ErrorMessageCase{"arrow", ModelError::Arrow{"cashflows", "bad length"},
                    "Error Creating Arrow for 'cashflows', caused by \nbad length"},
        ErrorMessageCase{"asset_unwrapped", AssetError::NotFound{"X"},
                    "Asset 'X' not found in snaps, expressions, or in dataset[ASSETS]"},
        ErrorMessageCase{"ledger_unwrapped", LedgerError::TrackNotFound{7}, "Track 7 not found"},
        ErrorMessageCase{"timetable_unwrapped", TimeTableError::Message{"No track specified at event#7"},
                    "No track specified at event#7"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
