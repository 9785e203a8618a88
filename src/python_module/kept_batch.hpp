// The event batch kept imported between calls: a caller that prices the same pyarrow
// RecordBatch again and again (a pricing held for repricing) asks for it with the dataset's
// optional "KEEP_EVENTS", and the batch it imported last is reused instead of being exported
// through the Arrow C interface once more. A pyarrow RecordBatch never changes, and the
// object is known again by a weak reference, so a new object at the same address is
// imported afresh.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <memory>

#include "arrow/record_batch.hpp"
#include "python_module/python_exception.hpp"

namespace velkor::py {

using SharedBatch = std::shared_ptr<const arrow::RecordBatch>;

// Whether `dataset` is a dictionary whose "KEEP_EVENTS" is true.
[[nodiscard]] bool keeps_events(PyObject* dataset);

// The batch imported from `object` (see import_record_batch); with `keep`, the one kept from
// the previous call on the same pyarrow RecordBatch, and this one kept for the next.
[[nodiscard]] std::expected<SharedBatch, PythonException> shared_record_batch(PyObject* object,
                                                                              bool keep);

}  // namespace velkor::py
