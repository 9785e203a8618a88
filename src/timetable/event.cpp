/*
 * Builds the Events views from a record batch. Each of the five columns is looked up by name and
 * requested as one typed view, checked in a fixed order. A missing column and a column of the
 * wrong type each become a TimeTableError message that names the column. check_utf8 scans a text
 * dictionary and reports its first invalid value.
 */
#include "timetable/event.hpp"

#include <string>

#include "core/quoted_text.hpp"
#include "core/utf8.hpp"

namespace velkor {
namespace {

std::unexpected<TimeTableError> fail(std::string text) {
    return std::unexpected<TimeTableError>(TimeTableError::Message{std::move(text)});
}

std::unexpected<TimeTableError> not_found(std::string_view name) {
    return fail("Column '" + std::string(name) + "' not found");
}

std::unexpected<TimeTableError> wrong_type(std::string_view name) {
    return fail("Couldn't convert column '" + std::string(name) + "', likely incorrect type");
}

// The named column through one of Column's typed view factories.
template <class View>
std::expected<View, TimeTableError> typed_column(
    const arrow::RecordBatch& batch, std::string_view name,
    std::expected<View, arrow::WrongType> (arrow::Column::*view)() const) {
    // A null result means the batch has no column by that name.
    const arrow::Column* column = batch.find_column(name);
    if (column == nullptr) return not_found(name);
    // Calls the typed factory through the member pointer. Its WrongType detail is dropped, and
    // only the column name is reported.
    auto typed = (column->*view)();
    if (!typed) return wrong_type(name);
    return std::move(*typed);
}

}  // namespace

std::expected<void, TimeTableError> check_utf8(const arrow::Utf8View& values,
                                               std::string_view label) {
    // Null entries are skipped. The reported i is the position within the dictionary's values, not
    // an event row.
    for (std::int64_t i = 0; i < values.size(); ++i)
        if (!values.is_null(i) && !is_utf8(values.value(i)))
            return fail("Error in " + std::string(label) + " column, value " + std::to_string(i) +
                        " is not UTF-8: " + quoted_text(values.value(i)));
    return {};
}

std::expected<arrow::DictionaryView, TimeTableError> get_column(const arrow::RecordBatch& batch,
                                                                std::string_view name) {
    // Only the index type is fixed here, so the dictionary's values may have any type.
    return typed_column(batch, name, &arrow::Column::dictionary);
}

std::expected<Events, TimeTableError> Events::create(const arrow::RecordBatch& batch) {
    // Time is checked first, so when several columns are faulty, the error names whichever comes
    // first in the order time, track, op, quantity, unit.
    auto time = typed_column(batch, "time", &arrow::Column::timestamp_ms);
    if (!time) return std::unexpected(std::move(time.error()));
    auto track = get_column(batch, "track");
    if (!track) return std::unexpected(std::move(track.error()));
    auto op = get_column(batch, "op");
    if (!op) return std::unexpected(std::move(op.error()));
    auto quantity = typed_column(batch, "quantity", &arrow::Column::float64);
    if (!quantity) return std::unexpected(std::move(quantity.error()));
    auto unit = get_column(batch, "unit");
    if (!unit) return std::unexpected(std::move(unit.error()));
    // The views are copied into Events and still point at the batch's buffers.
    return Events{*time, *track, *op, *quantity, *unit};
}

}  // namespace velkor
