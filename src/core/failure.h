// The one way a step tells what went wrong: a Failure, returned up to the app, which prints it.
// No stage or platform function prints an error or ends the process.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kasseta {

// What went wrong and, where the system gave one, its error number (errno's value; 0 when
// there is none). `what` is the message as the user reads it, line ends included, or empty
// where the caller words the message itself (an output file that failed, by its error number).
struct Failure {
    std::string what;
    int error = 0;
};

// A value, or the failure that kept the step from making it.
template <typename T>
class Result {
public:
    Result(T value) : content_(std::move(value)) {}            // NOLINT: implicit
    Result(Failure failure) : content_(std::move(failure)) {}  // NOLINT: implicit
    explicit operator bool() const { return content_.index() == 0; }
    T& Value() { return std::get<0>(content_); }
    const T& Value() const { return std::get<0>(content_); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    const Failure& Fault() const { return std::get<1>(content_); }

private:
    std::variant<T, Failure> content_;
};

// A step that makes nothing: done, or the failure.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT: implicit
    explicit operator bool() const { return !failed_; }
    const Failure& Fault() const { return failure_; }

private:
    Failure failure_;
    bool failed_ = false;
};

using Done = Result<void>;

// A step that may warn and still go on: the warnings it gave, each a message as the user reads
// it, in the order they arose, and after them done or the failure that ended the step.
struct Warned {
    std::vector<std::string> warnings;
    Done done;
    explicit operator bool() const { return static_cast<bool>(done); }
};

}  // namespace kasseta
