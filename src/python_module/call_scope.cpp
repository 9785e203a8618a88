/*
 * Keeps a per-thread chain of call scopes, each holding the first exception that must reach its
 * caller, and makes signal polling the engine's interrupt hook while a scope is open.
 */
#include "python_module/call_scope.hpp"

#include "python_module/python_exception.hpp"

namespace velkor::py {
namespace {

thread_local CallScope* innermost = nullptr;

}  // namespace

// The constructor body links the scope into the chain. The destructor unlinks it first, and then
// interrupts_ is destroyed and restores the outer hook.
CallScope::CallScope() noexcept : outer_(innermost), interrupts_(&CallScope::poll_signals) {
    innermost = this;
}

CallScope::~CallScope() { innermost = outer_; }

void CallScope::note(PyObject* exception) noexcept {
    if (innermost == nullptr || innermost->kept_ || exception == nullptr) return;
    // Ordinary Exceptions are errors of the call and go the usual error path; only the other
    // BaseExceptions are kept.
    if (PyErr_GivenExceptionMatches(exception, PyExc_Exception)) return;
    innermost->kept_ = PyRef::borrow(exception);
}

bool CallScope::stopping() noexcept { return innermost != nullptr && bool(innermost->kept_); }

bool CallScope::raise_kept() noexcept {
    if (!kept_) return false;
    // The pending error is cleared first so that the kept exception is the one raised.
    PyErr_Clear();
    PythonException::of(std::move(kept_)).raise();
    return true;
}

bool CallScope::poll_signals() {
    if (stopping()) return true;
    if (PyErr_CheckSignals() == 0) return false;
    // The handler's exception is the caller's, whatever its type.
    PythonException raised = PythonException::fetch();
    // Returning true makes poll_hook end the valuation with Interrupted.
    if (innermost != nullptr && !innermost->kept_) innermost->kept_ = PyRef::borrow(raised.object());
    return true;
}

bool discard_error() noexcept {
    if (PyErr_Occurred() != nullptr) (void)PythonException::fetch();
    return CallScope::stopping();
}

}  // namespace velkor::py
