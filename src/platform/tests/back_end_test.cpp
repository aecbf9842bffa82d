/*
 * Checks how choose_back_end turns a Session into a back end and a reason, or into an error. The
 * Session is plain data filled in by each case, so no running desktop is needed. A back end asked
 * for by name comes first; "linux" or no value leaves the choice to the session, where signs of
 * Wayland outrank an X display and Mutter or KWin select their own back end. The helpers below
 * nest, each taking a Session by value and returning it with one more thing set.
 */
#include <platform/back_end.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

using namespace zelo_orbyx::platform;

namespace {

Session x11_only() { return Session { .session_type = "x11", .display = ":0" }; }
// DISPLAY is set here as well, as it is when Xwayland runs, so these cases fail if an X display
// alone is taken to mean X11.
Session wayland_with_xwayland() { return Session { .session_type = "wayland", .display = ":0", .wayland_display = "wayland-0" }; }
Session asking(std::string value, Session session)
{
    session.asked = std::move(value);
    return session;
}
Session with_mutter(Session session)
{
    session.mutter_display_config = true;
    return session;
}
Session with_kwin(Session session)
{
    session.kwin_output_devices = true;
    return session;
}

}

TEST(ChooseBackEnd, each_value_and_session_shape_gives_its_back_end_and_says_why)
{
    // The reason lists only what decided the choice: a variable that is not set is left out, and
    // DISPLAY goes unmentioned when Wayland is chosen. With "linux" it describes the session,
    // while a back end asked for by name gives just the variable and its value.
    struct Case {
        std::string_view what;
        Session session;
        BackEnd back_end;
        std::string_view reason;
    } const cases[] = {
        { "X11 only", x11_only(), BackEnd::X11, "XDG_SESSION_TYPE=x11, DISPLAY=:0" },
        { "X11 without XDG_SESSION_TYPE", Session { .display = ":1" }, BackEnd::X11, "DISPLAY=:1" },
        { "Wayland without Mutter or KWin", wayland_with_xwayland(), BackEnd::Wayland,
            "XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-0, neither Mutter nor KWin" },
        { "Wayland with Mutter", with_mutter(wayland_with_xwayland()), BackEnd::Gnome,
            "XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-0, Mutter's DisplayConfig on the session bus" },
        { "Wayland with KWin", with_kwin(wayland_with_xwayland()), BackEnd::Kde,
            "XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-0, KWin's output devices offered" },
        // Both displays set and no session type: the X display is Xwayland's.
        { "both displays, no session type", Session { .display = ":0", .wayland_display = "wayland-1" }, BackEnd::Wayland,
            "WAYLAND_DISPLAY=wayland-1, neither Mutter nor KWin" },
        { "Wayland session type without its display", Session { .session_type = "wayland", .display = ":0" }, BackEnd::Wayland,
            "XDG_SESSION_TYPE=wayland, neither Mutter nor KWin" },
        { "linux picks from the session", asking("linux", with_mutter(wayland_with_xwayland())), BackEnd::Gnome,
            "XDG_SESSION_TYPE=wayland, WAYLAND_DISPLAY=wayland-0, Mutter's DisplayConfig on the session bus" },
        // A back end asked for by name wins over whatever the session offers.
        { "sim asked on X11", asking("sim", x11_only()), BackEnd::Sim, "ZELO_ORBYX_PLATFORM=sim" },
        { "sim asked without a session", asking("sim", Session {}), BackEnd::Sim, "ZELO_ORBYX_PLATFORM=sim" },
        { "x11 asked under Mutter", asking("x11", with_mutter(wayland_with_xwayland())), BackEnd::X11, "ZELO_ORBYX_PLATFORM=x11" },
        { "gnome asked on X11", asking("gnome", x11_only()), BackEnd::Gnome, "ZELO_ORBYX_PLATFORM=gnome" },
        { "kde asked under Mutter", asking("kde", with_mutter(wayland_with_xwayland())), BackEnd::Kde, "ZELO_ORBYX_PLATFORM=kde" },
        { "wayland asked under KWin", asking("wayland", with_kwin(wayland_with_xwayland())), BackEnd::Wayland, "ZELO_ORBYX_PLATFORM=wayland" },
    };
    for (auto const& c : cases) {
        auto const chosen = choose_back_end(c.session);
        // The text after << is evaluated only when the assertion fails, so error() is not called
        // on a successful result.
        ASSERT_TRUE(chosen.ok()) << c.what << ": " << chosen.error().message;
        EXPECT_EQ(chosen->back_end, c.back_end) << c.what << " gave " << back_end_name(chosen->back_end);
        EXPECT_EQ(chosen->reason, c.reason) << c.what;
    }
}

TEST(ChooseBackEnd, an_unknown_value_or_no_session_at_all_is_refused_with_what_would_work)
{
    std::string const values = "the back ends are \"sim\", \"x11\", \"gnome\", \"kde\", \"wayland\", and \"linux\" or nothing to pick from the session";
    // The message is an owning std::string because most of them are joined with values at run
    // time. Names must match exactly: "X11" fails on case and " sim" on its leading space, even
    // when the session alone would have been enough. A session type of x11 without DISPLAY is
    // refused, unlike wayland without WAYLAND_DISPLAY, which the test above accepts.
    struct Case {
        Session session;
        std::string message;
    } const cases[] = {
        { asking("X11", x11_only()), "Unknown platform back end \"X11\" in ZELO_ORBYX_PLATFORM; " + values },
        { asking("mutter", with_mutter(wayland_with_xwayland())), "Unknown platform back end \"mutter\" in ZELO_ORBYX_PLATFORM; " + values },
        { asking(" sim", Session {}), "Unknown platform back end \" sim\" in ZELO_ORBYX_PLATFORM; " + values },
        { Session {}, "No desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set; set ZELO_ORBYX_PLATFORM=sim to run the hub on the simulated machine" },
        { asking("linux", Session { .session_type = "x11" }),
            "No desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set; set ZELO_ORBYX_PLATFORM=sim to run the hub on the simulated machine" },
    };
    for (auto const& c : cases) {
        auto const chosen = choose_back_end(c.session);
        ASSERT_FALSE(chosen.ok()) << c.session.asked << " chose " << back_end_name(chosen->back_end);
        EXPECT_EQ(chosen.error().message, c.message);
    }
}

// Every name the choice accepts is the name it gives back, so the log line and the variable agree.
TEST(ChooseBackEnd, a_back_end_asked_for_by_its_own_name_is_that_back_end)
{
    // Only asked is set, so nothing in the session can influence the result. The list is written
    // by hand, so a new back end has to be added here to be covered; "linux" is absent because it
    // names no back end of its own.
    for (auto const back_end : { BackEnd::Sim, BackEnd::X11, BackEnd::Gnome, BackEnd::Kde, BackEnd::Wayland }) {
        auto const chosen = choose_back_end(Session { .asked = std::string(back_end_name(back_end)) });
        ASSERT_TRUE(chosen.ok()) << back_end_name(back_end);
        EXPECT_EQ(chosen->back_end, back_end);
    }
}
