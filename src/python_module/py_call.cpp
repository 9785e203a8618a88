#include "python_module/py_call.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace velkor::py {
namespace {

// C stack kept free below a call-back: far more than one level of re-entry takes (the engine's
// frames and the interpreter's), and enough to raise and report the error.
constexpr std::size_t kStackReserve = 512 * 1024;

// The lowest address of this thread's stack, or 0 when the system does not tell.
std::uintptr_t stack_floor() {
    thread_local const std::uintptr_t floor = [] {
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::uintptr_t{0};
        void* low = nullptr;
        std::size_t size = 0;
        const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0;
        pthread_attr_destroy(&attributes);
        return known ? reinterpret_cast<std::uintptr_t>(low) : std::uintptr_t{0};
    }();
    return floor;
}

bool stack_nearly_used_up() {
    const std::uintptr_t floor = stack_floor();
    const char here = 0;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
    return floor != 0 && sp > floor && sp - floor < kStackReserve;
}

}  // namespace

PyRef call_python(PyObject* callable, std::initializer_list<PyObject*> arguments) {
    if (stack_nearly_used_up()) {
        PyErr_SetString(PyExc_RecursionError,
                        "maximum recursion depth exceeded: contracts nested in phrases or "
                        "path models have used up the C stack");
        return {};
    }
    if (Py_EnterRecursiveCall(" while calling a velkor call-back") != 0) return {};
    PyRef result = PyRef::steal(PyObject_Vectorcall(
        callable, arguments.begin(), arguments.size(), nullptr));
    Py_LeaveRecursiveCall();
    return result;
}

PyRef call_method(PyObject* object, const char* name,
                  std::initializer_list<PyObject*> arguments) {
    PyRef method = PyRef::steal(PyObject_GetAttrString(object, name));
    if (!method) return {};
    return call_python(method.get(), arguments);
}

}  // namespace velkor::py
