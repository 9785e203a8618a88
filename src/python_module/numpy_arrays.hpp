// NumPy arrays that take over the storage of the engine's vectors: no copy, and the buffer is
// freed when the array goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/value_vector.hpp"
#include "python_module/py_ref.hpp"

namespace velkor::py {

// A one-dimensional float64 array owning the vector's former buffer; null with a Python
// exception pending on failure.
[[nodiscard]] PyRef take_into_array(ValueVector&& values);
// The same as a uint64 array.
[[nodiscard]] PyRef take_into_array(ChoiceVector&& values);
// The same as an int64 array.
[[nodiscard]] PyRef take_into_array(FlatVector<std::int64_t>&& values);

// A copy of a one-dimensional float64 array, read through its stride (any sign, any
// alignment) and in its own byte order; nothing for any other object. NumPy must be loaded.
[[nodiscard]] std::optional<ValueVector> copy_float64_vector(PyObject* object);

// A two-dimensional float64 array's values, row after row.
struct Float64Matrix {
    ValueVector values;
    std::size_t rows;
    std::size_t columns;
};

// A copy of a two-dimensional float64 array, read as copy_float64_vector reads one.
[[nodiscard]] std::optional<Float64Matrix> copy_float64_matrix(PyObject* object);

}  // namespace velkor::py
