// The tray against a StatusNotifierWatcher of the test's own, on the private session bus the test
// program starts, and against a bus without one. The test calls the item as a panel does: over the
// bus, from another connection.

#include <platform/gtk/sni_tray.hpp>
#include <platform/gtk/tests/main_loop.hpp>

#include <runtime/manual_executor.hpp>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace zelo_orbyx::platform;
using gtk::testing::pump_until;

namespace {

// Releases one reference, so a Variant may hold only values whose reference the test owns, such as
// replies, children and lookups. unique_ptr skips the deleter on null, so a failed lookup is
// simply an empty Variant. Arguments built with g_variant_new stay raw pointers, since the call
// they go to takes over their floating reference.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Opens a new connection at each call instead of the shared one of g_bus_get, so each watcher has
// a unique bus name of its own. The caller owns the result; null means the failure is already
// recorded.
GDBusConnection* connect_to_session_bus()
{
    GError* error = nullptr;
    // The message bus flag makes GIO say Hello to the bus and get a unique name, without which no
    // name could be owned or called here.
    auto* bus = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr,
        nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << "no session bus: " << error->message;
        g_error_free(error);
    }
    return bus;
}

// A successful call has a non-null value even when the method returns nothing, because GIO then
// gives an empty tuple. Testing value for null therefore tells success from failure.
struct Reply {
    Variant value;
    std::string error;
};

// Calls as a panel does, without blocking the main loop the tray answers on.
Reply call(
    GDBusConnection* bus, std::string const& destination, char const* path, char const* interface, char const* method, GVariant* arguments)
{
    // Lives on the stack and is handed to the callback by address. The callback runs inside
    // pump_until on this same thread, so `done` needs no lock.
    struct Pending {
        Reply reply;
        bool done { false };
    } pending;
    // Shorter than pump_until's limit, so that the answer never comes after `pending` is gone.
    g_dbus_connection_call(
        bus, destination.c_str(), path, interface, method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            GError* error = nullptr;
            // Finishing gives either a value, whose reference passes to the reply, or an error
            // with a null value.
            pending->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
            if (error) {
                pending->reply.error = error->message;
                g_error_free(error);
            }
            pending->done = true;
        },
        &pending);
    pump_until([&] { return pending.done; });
    // The move is needed: Reply holds a unique_ptr and cannot be copied, and a member of a local
    // is not moved implicitly on return.
    return std::move(pending.reply);
}

// Asks the bus itself, and runs the main loop while it waits. When used as a pump_until condition,
// each poll is thus a full round trip with a nested loop. A call that fails reads as no owner and
// records no failure of its own.
bool has_owner(GDBusConnection* bus, std::string const& name)
{
    auto const reply = call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()));
    // The "b" format writes a gboolean, which is an int, so a C++ bool here would be overrun.
    gboolean owned = FALSE;
    if (reply.value)
        g_variant_get(reply.value.get(), "(b)", &owned);
    return owned;
}

using Pixmap = std::tuple<int32_t, int32_t, std::vector<uint8_t>>;

// Copies an a(iiay) array into plain tuples, in order, so that tests can compare width, height and
// bytes with one ==.
std::vector<Pixmap> to_pixmaps(GVariant* value)
{
    std::vector<Pixmap> pixmaps;
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands out a new reference to the byte array at each turn, released at the end of the
    // body. The data pointer looks into that array, so the bytes are copied into the vector before
    // the release.
    while (g_variant_iter_next(&iter, "(ii@ay)", &width, &height, &bytes)) {
        gsize size = 0;
        auto const* data = static_cast<uint8_t const*>(g_variant_get_fixed_array(bytes, &size, 1));
        pixmaps.emplace_back(width, height, std::vector<uint8_t>(data, data + size));
        g_variant_unref(bytes);
    }
    return pixmaps;
}

// GIO checks incoming calls against this description: on_call is reached just for this method and
// with exactly one string, so it need check neither the method name nor the argument types.
constexpr char const* watcher_xml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// A panel's StatusNotifierWatcher on a connection of its own: it records the items that register,
// and takes or refuses them.
class Watcher {
public:
    // Both answers record the registration first; they differ in the reply, an empty success or an
    // AccessDenied error.
    enum class Answer : uint8_t { Take, Refuse };

    // The sender is the unique name the bus stamps on the message, the service is what the item
    // claims as its name. Keeping both lets a test check that the claimed name belongs to the
    // caller.
    struct Registered {
        std::string sender;
        std::string service;
    };

    // Returns once the name is owned or pump_until gives up, so a tray made afterwards finds the
    // watcher already there. `this` goes to GIO as callback data, which is why the class can be
    // neither copied nor moved.
    explicit Watcher(Answer answer = Answer::Take)
        : m_answer(answer)
        , m_bus(connect_to_session_bus())
    {
        if (!m_bus)
            return;
        // Parsed once and shared by all watchers in the process, including the two of the restart
        // test.
        static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
        static GDBusInterfaceVTable const vtable { on_call, nullptr, nullptr, {} };
        // The object is exported before the name is requested, so a tray that reacts to the name
        // at once finds the method there.
        m_object = g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Without queueing, a name held by someone else is refused rather than granted later;
        // m_owns_name then stays false and the wait below runs out its ten seconds.
        m_own = g_bus_own_name_on_connection(
            m_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_acquired, nullptr, this, nullptr);
        pump_until([&] { return m_owns_name; });
    }

    // Leaves the bus as a panel that quits does, and only returns once the name is free for the next
    // watcher.
    ~Watcher()
    {
        if (!m_bus)
            return;
        // The name goes first, which is what a tray notices. The wait for it to be free must come
        // before the close, because has_owner asks over this very connection.
        g_bus_unown_name(m_own);
        g_dbus_connection_unregister_object(m_bus, m_object);
        EXPECT_TRUE(pump_until([&] { return !has_owner(m_bus, "org.kde.StatusNotifierWatcher"); }));
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }

    Watcher(Watcher const&) = delete;
    Watcher& operator=(Watcher const&) = delete;

    // False without a bus or without the name; tests assert it first, since nothing can register
    // otherwise.
    bool owns_name() const { return m_owns_name; }
    std::vector<Registered> const& registered() const { return m_registered; }
    GDBusConnection* bus() const { return m_bus; }

private:
    static void on_acquired(GDBusConnection*, gchar const*, gpointer data) { static_cast<Watcher*>(data)->m_owns_name = true; }

    static void on_call(GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const*, GVariant* parameters,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<Watcher*>(data);
        gchar const* service = nullptr;
        // "&s" borrows the string from the parameters; Registered copies it, so it outlives the
        // call.
        g_variant_get(parameters, "(&s)", &service);
        // Recorded before the reply is sent, so a refused item counts too, and a test can see the
        // registration while the tray still waits for its answer.
        self->m_registered.push_back({ sender, service });
        if (self->m_answer == Answer::Take)
            g_dbus_method_invocation_return_value(invocation, nullptr);
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "This panel takes no items");
    }

    Answer m_answer;
    // Owned here. When null, the constructor and destructor do nothing further and the ids below
    // stay 0.
    GDBusConnection* m_bus { nullptr };
    guint m_object { 0 };
    guint m_own { 0 };
    bool m_owns_name { false };
    std::vector<Registered> m_registered;
};

// Three pixels wide and two high, each pixel's bytes distinct, so that a swapped width and height,
// a wrong row order or a wrong byte order all show.
TrayIcon const fixture_icon { 3, 2,
    {
        0x10, 0x20, 0x30, 0xff, 0x11, 0x21, 0x31, 0x80, 0x12, 0x22, 0x32, 0x00, //
        0xa0, 0xb0, 0xc0, 0x40, 0xa1, 0xb1, 0xc1, 0x41, 0xa2, 0xb2, 0xc2, 0x42, //
    } };
// The fixture icon with each pixel's alpha moved from last to first: 10 20 30 ff becomes ff 10 20
// 30. Colours are not multiplied by alpha, as the third pixel shows: its alpha is 00, yet it keeps
// 12 22 32.
std::vector<uint8_t> const fixture_argb {
    0xff, 0x10, 0x20, 0x30, 0x80, 0x11, 0x21, 0x31, 0x00, 0x12, 0x22, 0x32, //
    0x40, 0xa0, 0xb0, 0xc0, 0x41, 0xa1, 0xb1, 0xc1, 0x42, 0xa2, 0xb2, 0xc2, //
};

constexpr char const* item_interface = "org.kde.StatusNotifierItem";
constexpr char const* item_path = "/StatusNotifierItem";

// Holds the executor and the recorded events as members, so they outlive the trays, which are
// locals of the test bodies and whose handler points back here.
struct SniTray : ::testing::Test {
    zo::runtime::ManualExecutor ui;
    std::vector<TrayEvent> events;

    // The default argument leaves the status icon as the fallback; the Wayland tests pass the
    // answer of without_watcher_for instead. Events are just collected, and arrive when a test
    // runs `ui`.
    std::shared_ptr<gtk::SessionTray> make_tray(gtk::WithoutWatcher without_watcher = {})
    {
        auto tray = gtk::make_session_tray(ui, std::move(without_watcher));
        tray->set_event_handler([this](TrayEvent event) { events.push_back(event); });
        return tray;
    }

    // Shows the fixture icon and waits until the watcher has the item; its bus name.
    std::string shown_as_item(gtk::SessionTray& tray, Watcher& watcher)
    {
        // EXPECT and ADD_FAILURE are used because gtest's ASSERT macros return void and cannot
        // stand in a function with a result. On failure the returned name is empty.
        EXPECT_TRUE(tray.create_icon(fixture_icon).ok());
        // Both conditions are needed: the watcher records the item before it replies, so the host
        // can still be undecided when the registration is already visible.
        if (!pump_until([&] { return !watcher.registered().empty() && tray.host() != gtk::TrayHost::Undecided; })) {
            ADD_FAILURE() << "the item never registered";
            return {};
        }
        EXPECT_EQ(tray.host(), gtk::TrayHost::StatusNotifierItem);
        return watcher.registered().back().service;
    }

    // GetAll replies with a tuple around one dictionary. The child taken out has its own reference
    // and stays valid after the reply is freed; null means the call failed.
    Variant properties(GDBusConnection* bus, std::string const& service)
    {
        auto reply = call(bus, service, item_path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", item_interface));
        EXPECT_TRUE(reply.value) << reply.error;
        return reply.value ? Variant(g_variant_get_child_value(reply.value.get(), 0)) : nullptr;
    }
};

// A property that is absent or not a string gives "(missing)", which keeps it apart from one that
// is truly empty, as IconName is expected to be.
std::string string_in(GVariant* properties, char const* name)
{
    Variant value(g_variant_lookup_value(properties, name, G_VARIANT_TYPE_STRING));
    return value ? g_variant_get_string(value.get(), nullptr) : "(missing)";
}

TEST_F(SniTray, item_registers_under_its_own_name_and_serves_the_icon_as_network_order_argb)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray();
    // Two by two pixels at four bytes each need 16 bytes, so 12 must be refused.
    EXPECT_FALSE(tray->create_icon({ 2, 2, std::vector<uint8_t>(12) }).ok());
    EXPECT_EQ(tray->host(), gtk::TrayHost::Undecided) << "a refused icon does not start the tray";

    auto const service = shown_as_item(*tray, watcher);
    ASSERT_EQ(watcher.registered().size(), 1u);
    EXPECT_TRUE(service.starts_with(fmt::format("org.kde.StatusNotifierItem-{}-", ::getpid()))) << service;
    // The name it registers is the one it answers on: the watcher and the panels call that name.
    auto const owner = call(watcher.bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", service.c_str()));
    ASSERT_TRUE(owner.value) << owner.error;
    gchar const* owner_name = nullptr;
    g_variant_get(owner.value.get(), "(&s)", &owner_name);
    // The owner of the claimed name must be the connection that made the registration call.
    EXPECT_EQ(owner_name, watcher.registered().back().sender);

    auto const all = properties(watcher.bus(), service);
    ASSERT_TRUE(all);
    struct {
        char const* name;
        char const* value;
    } const texts[] = { { "Category", "ApplicationStatus" }, { "Id", "zelo_orbyx" }, { "Title", "ZeloOrbyx" }, { "Status", "Active" },
        { "IconName", "" } };
    for (auto const& [name, value] : texts)
        EXPECT_EQ(string_in(all.get(), name), value) << name;
    Variant const is_menu(g_variant_lookup_value(all.get(), "ItemIsMenu", G_VARIANT_TYPE_BOOLEAN));
    ASSERT_TRUE(is_menu);
    EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));
    Variant const window(g_variant_lookup_value(all.get(), "WindowId", G_VARIANT_TYPE_INT32));
    ASSERT_TRUE(window);
    EXPECT_EQ(g_variant_get_int32(window.get()), 0);
    Variant const tool_tip(g_variant_lookup_value(all.get(), "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)")));
    ASSERT_TRUE(tool_tip);
    gchar const* tip_title = nullptr;
    // Null places skip the icon name, the pixmaps and the text, so just the title is read,
    // borrowed from tool_tip.
    g_variant_get(tool_tip.get(), "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, nullptr);
    EXPECT_STREQ(tip_title, "ZeloOrbyx");

    Variant const icon(g_variant_lookup_value(all.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(icon);
    EXPECT_EQ(to_pixmaps(icon.get()), std::vector<Pixmap> { Pixmap(3, 2, fixture_argb) });
}

TEST_F(SniTray, new_icon_is_announced_and_served)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray();
    auto const service = shown_as_item(*tray, watcher);
    ASSERT_FALSE(service.empty());

    int announced = 0;
    // The callback counts through a pointer to the local `announced`, so it is unsubscribed below
    // before any assertion that could leave the test.
    auto const subscription = g_dbus_connection_signal_subscribe(
        watcher.bus(), service.c_str(), item_interface, "NewIcon", item_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*, gpointer data) {
            ++*static_cast<int*>(data);
        },
        &announced, nullptr);
    // The subscription reaches the bus before the icon changes: a round trip over the same connection.
    EXPECT_TRUE(has_owner(watcher.bus(), service));

    ASSERT_TRUE(tray->create_icon({ 1, 1, { 0x01, 0x02, 0x03, 0x04 } }).ok());
    EXPECT_TRUE(pump_until([&] { return announced > 0; }));
    g_dbus_connection_signal_unsubscribe(watcher.bus(), subscription);
    auto const all = properties(watcher.bus(), service);
    ASSERT_TRUE(all);
    Variant const icon(g_variant_lookup_value(all.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(icon);
    // RGBA 01 02 03 04 is served as ARGB 04 01 02 03, and the old 3 by 2 pixmap is gone from the
    // list.
    EXPECT_EQ(to_pixmaps(icon.get()), std::vector<Pixmap> { Pixmap(1, 1, { 0x04, 0x01, 0x02, 0x03 }) });
    EXPECT_EQ(tray->host(), gtk::TrayHost::StatusNotifierItem);
}

TEST_F(SniTray, item_leaves_the_bus_with_the_tray)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray();
    auto const service = shown_as_item(*tray, watcher);
    // Proves the name was there, so that its absence after the reset means something.
    ASSERT_TRUE(has_owner(watcher.bus(), service));
    tray.reset();
    EXPECT_TRUE(pump_until([&] { return !has_owner(watcher.bus(), service); }));
}

TEST_F(SniTray, panel_calls_reach_the_handler_through_the_ui_executor_as_clicks_in_physical_pixels)
{
    // The test program runs GDK at scale 2, so logical (300, 150) is physical (600, 300).
    auto* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), 300, 150);
    ASSERT_NE(monitor, nullptr);
    // The doubled coordinates expected below hold only at this scale, so a different display setup
    // stops the test here.
    ASSERT_EQ(gdk_monitor_get_scale_factor(monitor), 2);

    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray();
    auto const service = shown_as_item(*tray, watcher);
    ASSERT_FALSE(service.empty());

    // Coordinates are logical, as the panel sends them: (639, 399) must arrive as (1278, 798). An
    // empty button means the call must succeed without an event; for Scroll, x is the delta and y
    // is unused.
    struct Case {
        char const* method;
        int x;
        int y;
        std::optional<MouseButton> button;
    } const cases[] = {
        { "Activate", 300, 150, MouseButton::Left },
        { "SecondaryActivate", 10, 20, MouseButton::Middle },
        { "ContextMenu", 639, 399, MouseButton::Right },
        { "Scroll", 3, 0, std::nullopt },
    };
    for (auto const& [method, x, y, button] : cases) {
        SCOPED_TRACE(method);
        events.clear();
        // Scroll takes a delta and an orientation, the others a point. A new variant is built for
        // each call because the call consumes it.
        auto* arguments = std::string_view(method) == "Scroll" ? g_variant_new("(is)", x, "vertical") : g_variant_new("(ii)", x, y);
        auto const reply = call(watcher.bus(), service, item_path, item_interface, method, arguments);
        ASSERT_TRUE(reply.value) << reply.error;
        // The reply has already arrived, so the tray has handled the call; the event must still be
        // waiting in `ui` until the next line runs it.
        EXPECT_TRUE(events.empty()) << "the handler runs on the UI executor, not inside the bus's callback";
        ui.run_until_idle();
        if (!button) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, TrayEventKind::Click);
        EXPECT_EQ(events[0].button, *button);
        EXPECT_EQ(events[0].button_state, ButtonState::Up);
        EXPECT_EQ(events[0].x, x * 2.0);
        EXPECT_EQ(events[0].y, y * 2.0);
    }
}

TEST_F(SniTray, without_a_watcher_the_icon_is_a_status_icon_until_a_watcher_comes)
{
    auto tray = make_tray();
    ASSERT_TRUE(tray->create_icon(fixture_icon).ok());
    ASSERT_TRUE(pump_until([&] { return tray->host() != gtk::TrayHost::Undecided; }));
    EXPECT_EQ(tray->host(), gtk::TrayHost::StatusIcon);

    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    // The tray must move over by itself: create_icon is not called again, so the pixmap checked
    // below comes from the icon it kept.
    ASSERT_TRUE(pump_until([&] { return tray->host() == gtk::TrayHost::StatusNotifierItem; }));
    ASSERT_EQ(watcher.registered().size(), 1u);
    auto const all = properties(watcher.bus(), watcher.registered()[0].service);
    ASSERT_TRUE(all);
    Variant const icon(g_variant_lookup_value(all.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(icon);
    EXPECT_EQ(to_pixmaps(icon.get()), std::vector<Pixmap> { Pixmap(3, 2, fixture_argb) });
}

// A Wayland session embeds no XEmbed window: there the tray shows nothing rather than an icon no
// panel takes, says why, and still gives the item to a watcher that comes later.
TEST_F(SniTray, on_wayland_without_a_watcher_there_is_no_icon_and_unavailable_says_why_until_a_watcher_comes)
{
    auto tray = make_tray(gtk::without_watcher_for(true, "gnome"));
    // Known before the icon is asked for, since the first page may be drawn before that.
    EXPECT_TRUE(tray->unavailable());
    ASSERT_TRUE(tray->create_icon(fixture_icon).ok());
    ASSERT_TRUE(pump_until([&] { return tray->host() != gtk::TrayHost::Undecided; }));
    // With the same missing watcher, the default fallback gives StatusIcon; here the reason passed
    // to make_tray rules that out.
    EXPECT_EQ(tray->host(), gtk::TrayHost::None);
    auto const why = tray->unavailable();
    ASSERT_TRUE(why);
    EXPECT_TRUE(why->unavailable());
    EXPECT_NE(why->message.find("AppIndicator extension"), std::string::npos) << why->message;
    // A new icon meanwhile is kept for the item, not shown elsewhere.
    EXPECT_TRUE(tray->create_icon(fixture_icon).ok());
    EXPECT_EQ(tray->host(), gtk::TrayHost::None);

    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    ASSERT_TRUE(pump_until([&] { return tray->host() == gtk::TrayHost::StatusNotifierItem; }));
    // The reason must go away once the item is hosted, not stay from the earlier state.
    EXPECT_FALSE(tray->unavailable());
    ASSERT_EQ(watcher.registered().size(), 1u);
    auto const all = properties(watcher.bus(), watcher.registered()[0].service);
    ASSERT_TRUE(all);
    Variant const icon(g_variant_lookup_value(all.get(), "IconPixmap", G_VARIANT_TYPE("a(iiay)")));
    ASSERT_TRUE(icon);
    EXPECT_EQ(to_pixmaps(icon.get()), std::vector<Pixmap> { Pixmap(3, 2, fixture_argb) });
}

TEST_F(SniTray, on_wayland_with_a_watcher_the_tray_is_available_before_the_icon_is_asked_for)
{
    Watcher watcher;
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray(gtk::without_watcher_for(true, "gnome"));
    // The test has not run the main loop since the tray was made, so the answer must already take
    // the watcher into account.
    EXPECT_FALSE(tray->unavailable());
    auto const service = shown_as_item(*tray, watcher);
    EXPECT_FALSE(service.empty());
    EXPECT_FALSE(tray->unavailable());
}

TEST_F(SniTray, on_wayland_a_watcher_that_refuses_the_item_leaves_no_icon)
{
    Watcher watcher(Watcher::Answer::Refuse);
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray(gtk::without_watcher_for(true, "kde"));
    ASSERT_TRUE(tray->create_icon(fixture_icon).ok());
    ASSERT_TRUE(pump_until([&] { return tray->host() != gtk::TrayHost::Undecided; }));
    // A refusal is treated like a missing watcher: no icon on Wayland, but a status icon in the
    // matching test without the Wayland fallback.
    EXPECT_EQ(tray->host(), gtk::TrayHost::None);
    EXPECT_TRUE(tray->unavailable());
}

// Checks the decision alone, without a tray or a bus. "sim" appears with both session types to
// show that the session, not the back end, decides whether there is an icon.
TEST(TrayWithoutWatcher, only_a_wayland_session_goes_without_an_icon_and_only_gnome_names_the_extension)
{
    struct {
        bool wayland;
        std::string_view back_end;
        bool icon;
        bool names_extension;
    } const cases[] = {
        { false, "x11", true, false },
        { false, "sim", true, false },
        { true, "gnome", false, true },
        { true, "kde", false, false },
        { true, "wayland", false, false },
        { true, "sim", false, false },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(std::string(each.back_end) + (each.wayland ? " on Wayland" : " on X11"));
        auto const answer = gtk::without_watcher_for(each.wayland, each.back_end);
        // An empty reason is how the answer says that a status icon may be shown; a non-empty one
        // is the text that explains its absence.
        EXPECT_EQ(answer.no_icon_because.empty(), each.icon);
        EXPECT_EQ(answer.no_icon_because.find("AppIndicator") != std::string::npos, each.names_extension) << answer.no_icon_because;
    }
}

TEST_F(SniTray, watcher_that_refuses_the_item_leaves_the_icon_to_the_status_icon)
{
    Watcher watcher(Watcher::Answer::Refuse);
    ASSERT_TRUE(watcher.owns_name());
    auto tray = make_tray();
    ASSERT_TRUE(tray->create_icon(fixture_icon).ok());
    ASSERT_TRUE(pump_until([&] { return tray->host() != gtk::TrayHost::Undecided; }));
    EXPECT_EQ(tray->host(), gtk::TrayHost::StatusIcon);
    // The refused item was offered once by the time the tray settled on the status icon.
    EXPECT_EQ(watcher.registered().size(), 1u);
}

TEST_F(SniTray, restarted_watcher_is_given_the_item_again)
{
    // On the heap so that it can be destroyed in mid-test, while the tray lives on.
    auto first = std::make_unique<Watcher>();
    ASSERT_TRUE(first->owns_name());
    auto tray = make_tray();
    auto const service = shown_as_item(*tray, *first);
    ASSERT_FALSE(service.empty());
    // The destructor waits until the name is free; otherwise the second watcher, which does not
    // queue, could fail to get it.
    first.reset();

    Watcher second;
    ASSERT_TRUE(second.owns_name());
    ASSERT_TRUE(pump_until([&] { return !second.registered().empty(); }));
    // The item keeps its bus name across the restart, and the tray offers it again without a new
    // create_icon.
    EXPECT_EQ(second.registered()[0].service, service);
    EXPECT_EQ(tray->host(), gtk::TrayHost::StatusNotifierItem);
}

}
