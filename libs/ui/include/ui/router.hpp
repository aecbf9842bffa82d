#pragma once

// A router with history, generic over a route type: a closed set of pages, each with a text form.
// `RouterView` offers the `Router<R>` to every component below it and shows the page of the
// current route; a text that names no route shows the failure view instead.
//
//     struct Route {
//         std::string to_text() const;                          // "/home"
//         static std::optional<Route> parse(std::string_view);
//         friend bool operator==(const Route&, const Route&) = default;
//     };
//     component(RouterView<Route>, { .initial = Route::home(), .page = route_page });
//     use_context<Router<Route>>().push(Route::settings());
//
// UI thread only.

#include <ui/element.hpp>
#include <ui/hooks.hpp>
#include <ui/signal.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zo::ui {

template<typename R>
concept RouteType = std::equality_comparable<R> && requires(const R& route, std::string_view text) {
    { route.to_text() } -> std::convertible_to<std::string>;
    { R::parse(text) } -> std::same_as<std::optional<R>>;
};

// One history entry. `route` is empty when `text` names no route.
template<RouteType R>
struct Location {
    std::optional<R> route;
    std::string text;
    // Tells entries apart, so that coming to a page again makes it anew.
    uint64_t serial { 0 };

    friend bool operator==(const Location&, const Location&) = default;
};

// A handle; copies share one history.
template<RouteType R>
class Router {
public:
    explicit Router(R initial)
        : m_state(std::make_shared<State>())
    {
        m_state->history.set({ make_location(initial) });
    }

    // The shown entry. Reading it while rendering subscribes the component.
    Location<R> current() const { return m_state->history.read().back(); }
    std::vector<Location<R>> history() const { return m_state->history.read(); }
    bool can_go_back() const { return m_state->history.read().size() > 1; }

    // Adds an entry; going back returns to the page shown now.
    void push(const R& route) const { push_location(make_location(route)); }
    // Replaces the shown entry; the page shown now cannot be gone back to.
    void replace(const R& route) const { replace_location(make_location(route)); }
    // The same by text; a text that names no route leads to the failure view.
    void push_text(std::string_view text) const { push_location(make_location(text)); }
    void replace_text(std::string_view text) const { replace_location(make_location(text)); }

    // Returns to the previous entry; false (and nothing changes) when there is none.
    bool go_back() const
    {
        if (m_state->history.peek().size() <= 1)
            return false;
        m_state->history.update([](auto& history) { history.pop_back(); });
        return true;
    }

    friend bool operator==(const Router& a, const Router& b) { return a.m_state == b.m_state; }

private:
    struct State {
        Signal<std::vector<Location<R>>> history;
        uint64_t next_serial { 1 };
    };

    Location<R> make_location(const R& route) const { return { route, route.to_text(), next_serial() }; }
    Location<R> make_location(std::string_view text) const { return { R::parse(text), std::string(text), next_serial() }; }
    uint64_t next_serial() const { return m_state->next_serial++; }

    void push_location(Location<R> location) const
    {
        m_state->history.update([&](auto& history) { history.push_back(std::move(location)); });
    }
    void replace_location(Location<R> location) const
    {
        m_state->history.update([&](auto& history) { history.back() = std::move(location); });
    }

    std::shared_ptr<State> m_state;
};

// The failure view shown for a route text that names no page.
Element route_not_found(const std::string& text);

template<RouteType R>
struct RouterViewProps {
    R initial;
    // The page of a route, normally a component node.
    Element (*page)(const R&) { nullptr };
    // The view for a text that names no route; `route_not_found` when not given.
    Element (*failure)(const std::string&) { nullptr };

    friend bool operator==(const RouterViewProps&, const RouterViewProps&) = default;
};

// Offers a Router<R> that starts at `initial` and shows the current entry's page. Each entry's
// page is its own instance: navigating to a page, even the one shown, makes it anew.
template<RouteType R>
Element RouterView(const RouterViewProps<R>& props)
{
    auto& router = provide_context([&] { return Router<R>(props.initial); });
    auto location = router.current();
    if (!location.route)
        return keyed(std::to_string(location.serial), props.failure ? props.failure(location.text) : route_not_found(location.text));
    return keyed(std::to_string(location.serial), props.page(*location.route));
}

}
