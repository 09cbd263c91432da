// A value or one human-readable error string: how every step reports failure.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace veltora {

struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

// Index 0 holds the value and index 1 the error text; value() on an error throws
// std::bad_variant_access from std::get.
template <typename T>
class [[nodiscard]] Result {
public:
    // in_place_index keeps the two alternatives apart even when T is std::string, as in
    // Result<std::string>.
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error.message)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    // On an rvalue Result the value is moved out, as Reply::from does.
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, std::string> m_state;
};

// For steps that produce nothing but may fail.
struct Unit {};
using Status = Result<Unit>;
// Unit{} becomes a Status through the value constructor, so this is the success case.
inline Status ok_status() { return Unit{}; }

}  // namespace veltora
