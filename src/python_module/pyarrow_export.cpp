/*
 * Hands an exported Arrow batch (its schema and array C structs) to pyarrow through the PyCapsule
 * interface. Each struct is copied to the heap and owned by a named capsule, and the capsule's
 * destructor releases the struct unless pyarrow has already taken it over.
 * pyarrow.RecordBatch._import_from_c_capsule then builds the batch from the two capsules.
 */
#include "python_module/pyarrow_export.hpp"

#include <memory>

namespace velkor::py {
namespace {

using RefOrError = std::expected<PyRef, PythonException>;

// A capsule frees its struct, releasing it first unless the consumer took it over (which
// marks it released).
template <class CStruct>
void free_struct(PyObject* capsule, const char* name) {
    auto* exported = static_cast<CStruct*>(PyCapsule_GetPointer(capsule, name));
    if (exported == nullptr) {
        // PyCapsule_GetPointer raises an exception when the name does not match, and a destructor
        // cannot report one, so it is cleared.
        PyErr_Clear();
        return;
    }
    if (exported->release != nullptr) exported->release(exported);
    delete exported;
}

void free_schema_capsule(PyObject* capsule) { free_struct<ArrowSchema>(capsule, "arrow_schema"); }
void free_array_capsule(PyObject* capsule) { free_struct<ArrowArray>(capsule, "arrow_array"); }

// Moves the owned struct into a new capsule. On failure the owner keeps it.
template <class CStruct>
RefOrError capsule_of(arrow::Owned<CStruct>& owned, const char* name,
                  PyCapsule_Destructor destructor) {
    // A plain copy of the struct, including its release callback, so the heap copy now stands for
    // the same exported data.
    auto moved = std::make_unique<CStruct>(*owned.get());
    PyRef capsule = PyRef::steal(PyCapsule_New(moved.get(), name, destructor));
    if (!capsule) return pending();
    // From here on the capsule owns the heap copy.
    static_cast<void>(moved.release());
    // The original is marked released, so the Owned wrapper does not release data that the capsule
    // now owns.
    owned.get()->release = nullptr;
    return capsule;
}

}  // namespace

std::expected<PyRef, PythonException> to_pyarrow_batch(arrow::ExportedBatch batch) {
    auto schema = capsule_of(batch.schema, "arrow_schema", free_schema_capsule);
    if (!schema) return schema;
    auto array = capsule_of(batch.array, "arrow_array", free_array_capsule);
    // If this fails, dropping the schema capsule on return runs its destructor, which releases the
    // schema.
    if (!array) return array;

    PyRef pyarrow = PyRef::steal(PyImport_ImportModule("pyarrow"));
    if (!pyarrow) return pending();
    PyRef record_batch = PyRef::steal(PyObject_GetAttrString(pyarrow.get(), "RecordBatch"));
    if (!record_batch) return pending();
    // If the import fails, dropping the capsules releases any struct that pyarrow left unreleased.
    PyRef result = PyRef::steal(PyObject_CallMethod(record_batch.get(), "_import_from_c_capsule",
                                                    "OO", schema->get(), array->get()));
    if (!result) return pending();
    return result;
}

}  // namespace velkor::py
