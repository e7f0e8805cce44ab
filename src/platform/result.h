// The outcome of an operation that can fail, as it crosses a module boundary: its value, or the error text
// that says why there is none (the system's, a library's, or ours in both languages, platform/wording.h).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vn {

// What a failed operation returns: `return failure(text);`.
struct Failure {
    std::string text;
};
inline Failure failure(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : state_(std::in_place_index<1>, std::move(f.text)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // The error text; only when not ok().
    const std::string& error() const { return std::get<1>(state_); }

private:
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : error_(std::move(f.text)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // The error text; only when not ok().
    const std::string& error() const { return *error_; }
    // The error text, or none on success: for the records that keep a task's failure as an optional text.
    const std::optional<std::string>& error_if_any() const { return error_; }

private:
    std::optional<std::string> error_;
};

}  // namespace vn
