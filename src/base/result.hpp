/*
 * Result<T> keeps the value at variant index 0 and the Error at index 1, so ok() is only an index
 * test; Result<void>, named Status, keeps just an optional message, and an empty one means
 * success.
 */
#pragma once
// Failures are values: a Result holds either a value or the error's text.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrel {

struct Error {
    std::string message;
};

inline Error error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain T or error(...) directly.
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : data_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The asserts vanish under NDEBUG, and std::get on the wrong alternative then throws
    // std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(data_); }
    const T& value() const& { assert(ok()); return std::get<0>(data_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(data_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { assert(!ok()); return std::get<1>(data_).message; }

    // Copies the held value, so it also works on a const Result.
    T value_or(T fallback) const { return ok() ? std::get<0>(data_) : std::move(fallback); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e.message)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { assert(!ok()); return *error_; }

private:
    std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace tavrel
