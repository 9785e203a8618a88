// What one entry-function call keeps for its caller: the first exception that must reach the
// caller unchanged. That is a BaseException that is not an Exception (KeyboardInterrupt,
// SystemExit, ...) raised by the caller's code anywhere in the call, or whatever a signal
// handler raised while the engine polled for signals. The engine turns such a failure into an
// error value like any other and stops; whatever it then makes of that value (wraps it,
// ignores it), the entry function raises the kept exception and returns nothing.
// While a scope is open the engine polls for pending signals (Ctrl-C) about once a
// millisecond. Scopes nest per thread: a phrase that calls a pricing function opens an inner
// one, whose exception then leaves the phrase and is kept again by the outer scope.
#pragma once

#include "model/interrupt.hpp"
#include "python_module/py_ref.hpp"

namespace velkor::py {

class CallScope {
public:
    CallScope() noexcept;
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // Keeps `exception` (borrowed) for the caller of the innermost scope if it is no Exception
    // and nothing is kept yet.
    static void note(PyObject* exception) noexcept;
    // Whether the innermost scope keeps an exception: the call must stop.
    [[nodiscard]] static bool stopping() noexcept;

    // Raises the kept exception in place of any pending one; false when nothing is kept.
    [[nodiscard]] bool raise_kept() noexcept;

private:
    // Polled by the engine: signals raise through their handlers, whose exception is kept.
    static bool poll_signals();

    CallScope* outer_;
    PyRef kept_;
    InterruptScope interrupts_;
};

// Drops the pending exception after a failure that is not an error of the call (a fallback
// follows); one that must reach the caller is kept by the call's scope. Returns whether the
// call must stop.
bool discard_error() noexcept;

}  // namespace velkor::py
