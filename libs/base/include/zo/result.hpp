#pragma once

// A value or a readable error message, for every operation in the hub that can fail.

#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace zo {

// Failed: the operation was tried and did not work. Unavailable: this system or session does not
// offer it at all (a Wayland session has no global hot keys), which a caller tells the user once
// instead of reporting a fault.
enum class ErrorKind : uint8_t { Failed, Unavailable };

struct Error {
    std::string message;
    ErrorKind kind { ErrorKind::Failed };

    bool unavailable() const { return kind == ErrorKind::Unavailable; }

    friend bool operator==(const Error&, const Error&) = default;
};

template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Error> m_state;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error;
    bool m_failed { false };
};

inline Error make_error(std::string message) { return Error { std::move(message) }; }

namespace detail {

template<typename T>
T take_value(Result<T>&& result)
{
    return std::move(result).value();
}
inline void take_value(Result<void>&&) { }

}
inline Error make_unavailable(std::string message) { return Error { std::move(message), ErrorKind::Unavailable }; }

}

// The value of a Result, or a return of its error from the function around it (which returns a
// Result of any type). Not in coroutines, which must co_return.
//     auto const listed = ZO_TRY(displays.active_displays());
//     ZO_TRY(save(file));
// A GNU statement expression, which GCC and Clang both take; __extension__ keeps -Wpedantic quiet.
#define ZO_TRY(expression)                                           \
    __extension__({                                                  \
        auto zo_try_result_ = (expression);                          \
        if (!zo_try_result_)                                         \
            return zo_try_result_.error();                           \
        ::zo::detail::take_value(std::move(zo_try_result_));         \
    })
