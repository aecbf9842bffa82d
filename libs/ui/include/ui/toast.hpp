#pragma once

// Toasts: short messages over the page. The ToastManager is a shared value (a handle; copies share
// the toasts) that pages write to; ToastFrame shows its toasts, grouped by corner. At most
// `max_shown` toasts are shown: a new one beyond that pushes out the oldest.
//
//     toasts.popup({ .heading = "Error", .text = "Failed to verify permission",
//                    .icon = ToastIcon::Error, .hide_after = std::chrono::seconds(2) });
//
// UI thread only.

#include <runtime/executor.hpp>
#include <ui/element.hpp>
#include <ui/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zo::ui {

enum class ToastIcon : uint8_t { None, Success, Warning, Error, Info };
enum class ToastPosition : uint8_t { BottomLeft, BottomRight, TopLeft, TopRight };

struct ToastInfo {
    std::string heading {};
    std::string text {};
    // A smaller line under the text when not empty: the reason behind it, or what it is about.
    std::string detail {};
    ToastIcon icon { ToastIcon::None };
    ToastPosition position { ToastPosition::BottomLeft };
    // Whether the user can close it.
    bool closable { true };
    // Hidden after this long on the executor's clock; shown until closed when absent.
    std::optional<runtime::Duration> hide_after {};

    friend bool operator==(const ToastInfo&, const ToastInfo&) = default;
};

struct Toast {
    uint64_t id;
    ToastInfo info;

    friend bool operator==(const Toast&, const Toast&) = default;
};

class ToastManager {
public:
    static constexpr size_t default_max_shown = 6;

    explicit ToastManager(runtime::Executor& executor, size_t max_shown = default_max_shown);

    // Shows a toast and returns its id.
    uint64_t popup(ToastInfo info) const;
    void remove(uint64_t id) const;
    void clear() const;

    // The toasts shown, oldest first. Reading while rendering subscribes the component.
    const std::vector<Toast>& toasts() const { return m_state->toasts.read(); }
    size_t max_shown() const { return m_state->max_shown; }

    friend bool operator==(const ToastManager& a, const ToastManager& b) { return a.m_state == b.m_state; }

private:
    struct State {
        runtime::Executor* executor;
        size_t max_shown;
        uint64_t next_id { 1 };
        Signal<std::vector<Toast>> toasts;
    };
    explicit ToastManager(std::shared_ptr<State>);

    std::shared_ptr<State> m_state;
};

struct ToastFrameProps {
    ToastManager manager;

    friend bool operator==(const ToastFrameProps&, const ToastFrameProps&) = default;
};

// The toast area: one fixed container per corner that has toasts, each toast with its icon, its
// heading, its text, its detail and, when closable, a close button.
Element ToastFrame(const ToastFrameProps&);

}
