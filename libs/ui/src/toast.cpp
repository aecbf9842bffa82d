#include <ui/icon.hpp>
#include <ui/toast.hpp>

#include <algorithm>

namespace zo::ui {

ToastManager::ToastManager(runtime::Executor& executor, size_t max_shown)
    : m_state(std::make_shared<State>(State { &executor, std::max<size_t>(max_shown, 1), 1, Signal<std::vector<Toast>>() }))
{
}

uint64_t ToastManager::popup(ToastInfo info) const
{
    auto const id = m_state->next_id++;
    auto const hide_after = info.hide_after;
    auto const max_shown = m_state->max_shown;
    m_state->toasts.update([&](auto& toasts) {
        toasts.push_back({ id, std::move(info) });
        if (toasts.size() > max_shown)
            toasts.erase(toasts.begin(), toasts.end() - static_cast<std::ptrdiff_t>(max_shown));
    });
    if (hide_after) {
        m_state->executor->post_after(*hide_after, [weak = std::weak_ptr<State>(m_state), id] {
            if (auto state = weak.lock())
                ToastManager(state).remove(id);
        });
    }
    return id;
}

void ToastManager::remove(uint64_t id) const
{
    auto const& toasts = m_state->toasts.peek();
    if (std::none_of(toasts.begin(), toasts.end(), [id](auto const& toast) { return toast.id == id; }))
        return;
    m_state->toasts.update([id](auto& toasts) { std::erase_if(toasts, [id](auto const& toast) { return toast.id == id; }); });
}

void ToastManager::clear() const
{
    if (!m_state->toasts.peek().empty())
        m_state->toasts.set({});
}

namespace {

std::string_view corner_classes(ToastPosition position)
{
    switch (position) {
    case ToastPosition::BottomLeft:
        return "bottom-4 left-4";
    case ToastPosition::BottomRight:
        return "bottom-4 right-4";
    case ToastPosition::TopLeft:
        return "top-4 left-4";
    case ToastPosition::TopRight:
        return "top-4 right-4";
    }
    return "bottom-4 left-4";
}

Element toast_icon(ToastIcon kind)
{
    switch (kind) {
    case ToastIcon::None:
        return {};
    case ToastIcon::Success:
        return icon("circle-check", "h-5 w-5 shrink-0 text-green-400");
    case ToastIcon::Warning:
        return icon("triangle-alert", "h-5 w-5 shrink-0 text-yellow-400");
    case ToastIcon::Error:
        return icon("circle-x", "h-5 w-5 shrink-0 text-red-400");
    case ToastIcon::Info:
        return icon("info", "h-5 w-5 shrink-0 text-violet-300");
    }
    return {};
}

Element toast_view(const Toast& toast, const ToastManager& manager)
{
    auto const& info = toast.info;
    Element close;
    if (info.closable) {
        close = h("button",
            {
                attr("type", "button"),
                cls("shrink-0 text-violet-300 hover:text-white"),
                attr("aria-label", "Close"),
                on_click([manager, id = toast.id](const Event&) { manager.remove(id); }),
            },
            { icon("x", "h-4 w-4") });
    }
    // Opaque, so that the buttons under a toast never show through its text. The text column may
    // shrink below its longest word and breaks inside words, so that a long path wraps and the close
    // button keeps its place inside the toast; on a narrow window the toast is narrower too.
    return h("div",
        {
            key(std::to_string(toast.id)),
            cls("toast flex w-80 max-w-[calc(100vw-2rem)] items-start gap-3 rounded-lg border border-violet-700 bg-violet-950 p-4 text-white shadow-lg"),
            attr("role", info.icon == ToastIcon::Error ? "alert" : "status"),
        },
        {
            toast_icon(info.icon),
            h("div", { cls("min-w-0 flex-1") },
                {
                    h("p", { cls("font-semibold break-words") }, { info.heading }),
                    h("p", { cls("text-sm text-violet-100 break-words") }, { info.text }),
                    info.detail.empty() ? Element {} : h("p", { cls("mt-1 text-xs text-violet-300 break-words") }, { info.detail }),
                }),
            close,
        });
}

}

// The manager reached from a timer after its last handle may be gone is rebuilt from its state.
ToastManager::ToastManager(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Element ToastFrame(const ToastFrameProps& props)
{
    auto const& toasts = props.manager.toasts();
    std::vector<Element> corners;
    for (auto position : { ToastPosition::BottomLeft, ToastPosition::BottomRight, ToastPosition::TopLeft, ToastPosition::TopRight }) {
        std::vector<Element> shown;
        for (auto const& toast : toasts) {
            if (toast.info.position == position)
                shown.push_back(toast_view(toast, props.manager));
        }
        if (shown.empty()) {
            corners.emplace_back();
            continue;
        }
        corners.push_back(h("div", { cls("fixed z-50 flex flex-col gap-2 " + std::string(corner_classes(position))) }, std::move(shown)));
    }
    // The area is always in the page, so screen readers already watch it when a toast arrives.
    return h("div", { cls("toast-area"), attr("aria-live", "polite") }, std::move(corners));
}

}
