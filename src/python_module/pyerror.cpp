/*
 * Turns each error case into the text a user reads, putting a heading line above a nested cause's
 * message, and wraps the top-level errors as RuntimeError exceptions for the entry functions.
 * Nested errors therefore read as a chain of "caused by" lines, outermost first.
 */
#include "python_module/pyerror.hpp"

namespace velkor::py {

// Each variant case has its own branch, so adding a case to PyParseError means adding a branch
// here; the final else only fits Message, whose text field the other cases lack.
std::string PyParseError::message() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Python>) {
                return c.exception.text();
            } else if constexpr (std::is_same_v<C, AssetError>) {
                // The asset error's own message follows on a new line, after the heading.
                return "Error while parsing Asset, caused by \n" + c.message();
            } else if constexpr (std::is_same_v<C, Expr>) {
                // The boxed cause is rendered recursively, so each nesting level adds one heading
                // line: expr_err("a", MissingKey{"fn"}) reads "Error while parsing expression 'a',
                // caused by \nPy Dictionary is missing key 'fn'".
                return "Error while parsing expression '" + c.name + "', caused by \n" +
                       c.cause->message();
            } else if constexpr (std::is_same_v<C, InvalidValue>) {
                return "Invalid value '" + c.value + "' for key '" + c.key + "'";
            } else if constexpr (std::is_same_v<C, MissingKey>) {
                return "Py Dictionary is missing key '" + c.key + "'";
            } else if constexpr (std::is_same_v<C, WrongType>) {
                return "Error in value of " + c.key + ", likely incorrect type. caused by \n" +
                       c.cause;
            } else {
                return c.text;
            }
        },
        value);
}

// The cause is boxed because PyParseError cannot hold another PyParseError by value inside its own
// variant.
PyParseError expr_err(std::string_view name, PyParseError cause) {
    return PyParseError::Expr{std::string(name), Box<PyParseError>(std::move(cause))};
}

std::string PyTimeTableError::message() const {
    // Both cases, the parse error and the timetable error, get the same heading, since each has
    // its own message().
    return std::visit(
        [](const auto& c) { return "Error while parsing Timetable, caused by \n" + c.message(); },
        value);
}

// As in PyParseError::message, the final else is reached only by Message.
std::string PyExecError::message() const {
    return std::visit(
        [](const auto& c) -> std::string {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Python>) {
                return c.exception.text();
            } else if constexpr (std::is_same_v<C, WrongType>) {
                return "Error in found value, likely incorrect type: " + c.text;
            } else if constexpr (std::is_same_v<C, Method>) {
                return "Error in Python method '" + c.name + "', caused by \n" +
                       c.exception.text();
            } else {
                return "Error in Python execution:\n" + c.text;
            }
        },
        value);
}

// Only the text crosses over; the case structure of the Python error is lost.
ExprError to_expr_error(const PyExecError& error) { return ExprError{error.message()}; }

ModelError to_model_error(const PyExecError& error) {
    return ModelError::Message{error.message()};
}

namespace {

// Every exception made in this file is a RuntimeError.
PythonException runtime_error(const std::string& text) {
    return PythonException::make(PyExc_RuntimeError, text);
}

}  // namespace

PythonException to_exception(const PyTimeTableError& error) {
    return runtime_error(error.message());
}

PythonException to_exception(const PyParseError& error) {
    // A missing "ASSETS" key, for example, raises RuntimeError("Error while parsing Dataset,
    // caused by\nPy Dictionary is missing key 'ASSETS'").
    return runtime_error("Error while parsing Dataset, caused by\n" + error.message());
}

PythonException to_exception(const ModelError& error) {
    return runtime_error("Error during model evaluation, caused by\n" + error.message());
}

// Unlike to_exception, these set the Python error at once, so callers use them only where nothing
// is still to be released.
void raise_error(const PyTimeTableError& error) { to_exception(error).raise(); }
void raise_error(const PyParseError& error) { to_exception(error).raise(); }
void raise_error(const ModelError& error) { to_exception(error).raise(); }

}  // namespace velkor::py
