#include "hooks/toasts.hpp"

#include <chrono>

namespace zelo_orbyx::hooks {

zo::ui::ToastInfo error_toast(std::string text)
{
    return {
        .heading = "Error",
        .text = std::move(text),
        .icon = zo::ui::ToastIcon::Error,
        .position = zo::ui::ToastPosition::BottomLeft,
        .closable = true,
        .hide_after = std::chrono::seconds(2),
    };
}

zo::ui::ToastInfo error_toast(std::string text, std::string detail)
{
    auto toast = error_toast(std::move(text));
    toast.detail = std::move(detail);
    toast.hide_after.reset();
    return toast;
}

zo::ui::ToastInfo success_toast(std::string heading, std::string text)
{
    return {
        .heading = std::move(heading),
        .text = std::move(text),
        .icon = zo::ui::ToastIcon::Success,
        .position = zo::ui::ToastPosition::BottomLeft,
        .closable = true,
        .hide_after = std::nullopt,
    };
}

}
