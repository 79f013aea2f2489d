// `Result<T>`: a value or an `Error`, shaped like std::expected (which clang 14 cannot compile with
// libstdc++ 12). `Result<void>` carries success or an error.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "platform/error.h"

namespace harborline {

// Wraps an error so that `return fail(error);` converts into any `Result<T>`.
struct Failure {
    Error error;
};
inline Failure fail(Error error) { return Failure{std::move(error)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT

    bool hasValue() const { return m_state.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    // Requires: hasValue().
    T& value() & { assert(hasValue()); return std::get<0>(m_state); }
    const T& value() const& { assert(hasValue()); return std::get<0>(m_state); }
    T&& value() && { assert(hasValue()); return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Requires: !hasValue().
    const Error& error() const { assert(!hasValue()); return std::get<1>(m_state); }

    template <typename U>
    T valueOr(U&& fallback) const& {
        return hasValue() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : m_error(std::move(failure.error)), m_failed(true) {}  // NOLINT

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    // Requires: !hasValue().
    const Error& error() const { assert(m_failed); return m_error; }

private:
    Error m_error;
    bool m_failed = false;
};

inline Result<void> success() { return {}; }

}  // namespace harborline
