#pragma once

// The pages of the hub and their route texts:
//
//     Splash       "/"
//     UserInfo     "/user"
//     Home         "/home"
//     UpdatePage   "/update/" + the AppUpdate's text form, percent-encoded as one path segment
//
// The router itself is zo::ui::Router<Route>, offered by the page frame's RouterView.
//
// Route values are plain values, usable from any thread; the router is UI thread only.

#include "models/app_update.hpp"

#include <ui/router.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelo_orbyx {

struct Route {
    struct Splash {
        friend bool operator==(Splash const&, Splash const&) = default;
    };
    struct UserInfo {
        friend bool operator==(UserInfo const&, UserInfo const&) = default;
    };
    struct Home {
        friend bool operator==(Home const&, Home const&) = default;
    };
    struct UpdatePage {
        models::AppUpdate app_update;
        friend bool operator==(UpdatePage const&, UpdatePage const&) = default;
    };

    std::variant<Splash, UserInfo, Home, UpdatePage> page;

    static Route splash() { return { Splash {} }; }
    static Route user_info() { return { UserInfo {} }; }
    static Route home() { return { Home {} }; }
    static Route update_page(models::AppUpdate update) { return { UpdatePage { std::move(update) } }; }

    std::string to_text() const;
    // Nothing for a text that is none of the four forms, including an update parameter that does not
    // decode to an AppUpdate.
    static std::optional<Route> parse(std::string_view text);

    friend bool operator==(Route const&, Route const&) = default;
};

using AppRouter = zo::ui::Router<Route>;

// Opens the update page of the update it is given: how the update checker, which knows no routes,
// opens that page. The page goes on top of the one shown, so that going back returns there; it
// takes the place of the splash, whose start-up work must not run again, and of an update page.
std::function<void(models::AppUpdate const&)> update_page_opener(AppRouter router);

// Every byte other than ASCII letters, digits and - . _ ~ as % and two upper-case hex digits.
std::string percent_encode(std::string_view);
// Nothing when a % is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view);

}
