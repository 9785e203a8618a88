/*
 * Builds the text a caller sees for a ModelError, with one wording per case.
 */
#include "model/model_error.hpp"

namespace velkor {

std::string ModelError::message() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, ExprError>) {
                return "Error in Phrase Evaluation, caused by \n" + c.text;
            } else if constexpr (std::is_same_v<C, Event>) {
                // The description is indented under the heading, and the cause follows on its own
                // line.
                return "Error at event:\n  " + c.description + ", caused by \n" + c.cause;
            } else if constexpr (std::is_same_v<C, NotImplemented>) {
                return "Feature Not Implemented: `" + c.text + "`";
            } else if constexpr (std::is_same_v<C, EventSpec>) {
                return "Error in Event Specs: " + c.text;
            } else if constexpr (std::is_same_v<C, Message>) {
                return c.text;
            } else if constexpr (std::is_same_v<C, Arrow>) {
                return "Error Creating Arrow for '" + c.name + "', caused by \n" + c.cause;
            } else if constexpr (std::is_same_v<C, Interrupted>) {
                // This case carries no reason, because the host that stopped the valuation reports
                // the reason itself.
                return "Valuation interrupted";
            } else {
                // Only the asset, ledger and timetable errors reach this branch, since every other
                // case is matched above; each of them supplies its own text.
                return c.message();
            }
        },
        value);
}

}  // namespace velkor
