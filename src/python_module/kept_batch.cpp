#include "python_module/kept_batch.hpp"

#include <cstring>
#include <utility>

#include "python_module/py_ref.hpp"
#include "python_module/pyarrow_import.hpp"

namespace velkor::py {
namespace {

// The last batch kept, and a weak reference to the object it came from. Touched only with
// the interpreter lock held; never destroyed, so that nothing is released after the
// interpreter has gone.
struct Kept {
    PyRef source;  // a weak reference
    SharedBatch batch;
};

Kept& kept() {
    static auto* slot = new Kept();
    return *slot;
}

// Only pyarrow's own batches are known never to change under the same object.
bool is_pyarrow_batch(PyObject* object) {
    return std::strcmp(Py_TYPE(object)->tp_name, "pyarrow.lib.RecordBatch") == 0;
}

}  // namespace

bool keeps_events(PyObject* dataset) {
    if (!PyDict_Check(dataset)) return false;
    PyObject* value = PyDict_GetItemString(dataset, "KEEP_EVENTS");
    if (value == nullptr) return false;
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) PyErr_Clear();
    return truth == 1;
}

std::expected<SharedBatch, PythonException> shared_record_batch(PyObject* object, bool keep) {
    keep = keep && is_pyarrow_batch(object);
    Kept& slot = kept();
    if (keep && slot.source && PyWeakref_GetObject(slot.source.get()) == object)
        return slot.batch;
    auto imported = import_record_batch(object);
    if (!imported) return std::unexpected(std::move(imported.error()));
    auto batch = std::make_shared<const arrow::RecordBatch>(std::move(*imported));
    if (keep) {
        PyRef source = PyRef::steal(PyWeakref_NewRef(object, nullptr));
        if (!source) {
            PyErr_Clear();  // not kept: the next call imports it again
            return batch;
        }
        slot.source = std::move(source);
        slot.batch = batch;
    }
    return batch;
}

}  // namespace velkor::py
