// The GTK desktop facilities on a real X server (the test command runs this under Xvfb) and a
// session bus of their own: dialogs answered through their real buttons, addresses opened through
// the session's default handler, and the display settings program found on PATH. The tray is in
// sni_tray_test.cpp.

#include <platform/gtk/gtk_desktop.hpp>
#include <platform/gtk/tests/main_loop.hpp>

#include <runtime/glib_executor.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zelo_orbyx::platform;
using gtk::testing::pump_until;

namespace {

// The folder every test's handlers and fake programs live in; made before GTK starts, because GLib
// reads the XDG folders once.
fs::path g_root;

std::string read(fs::path const& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_program(fs::path const& file, std::string const& body)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n" << body;
    fs::permissions(file, fs::perms::owner_all);
}

GtkMessageDialog* open_message_dialog()
{
    GtkMessageDialog* found = nullptr;
    pump_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next) {
            if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found = GTK_MESSAGE_DIALOG(item->data);
        }
        g_list_free(windows);
        return found != nullptr;
    });
    return found;
}

std::string string_property(gpointer object, char const* name)
{
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
}

// GTK 3 names the dialog's button box with a deprecated call only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The dialog's button whose shown label is `label`.
GtkWidget* button_labelled(GtkMessageDialog* dialog, std::string const& label)
{
    GtkWidget* found = nullptr;
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* item = buttons; item; item = item->next) {
        if (GTK_IS_BUTTON(item->data) && label == gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(item->data)))))
            found = GTK_WIDGET(item->data);
    }
    g_list_free(buttons);
    return found;
}

G_GNUC_END_IGNORE_DEPRECATIONS

struct GtkDesktop : ::testing::Test {
    zo::runtime::GlibExecutor ui;
};

TEST_F(GtkDesktop, dialog_is_modal_shows_its_texts_as_text_and_answers_with_the_clicked_label)
{
    auto dialogs = gtk::make_dialogs(ui);
    std::optional<DialogAnswer> answer;
    ASSERT_TRUE(dialogs->show({ .title = "Update Available", .text = "<b>0.0.3</b> & more", .buttons = { "Later_on", "Update" } },
        [&](DialogAnswer given) { answer = std::move(given); }).ok());

    auto* dialog = open_message_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Update Available");
    EXPECT_EQ(string_property(dialog, "text"), "Update Available");
    EXPECT_EQ(string_property(dialog, "secondary-text"), "<b>0.0.3</b> & more");
    gboolean markup = TRUE;
    gboolean secondary_markup = TRUE;
    g_object_get(dialog, "use-markup", &markup, "secondary-use-markup", &secondary_markup, nullptr);
    EXPECT_FALSE(markup);
    EXPECT_FALSE(secondary_markup);
    ASSERT_NE(button_labelled(dialog, "Later_on"), nullptr) << "an underscore in a label is shown, not taken as a mnemonic";
    auto* update = button_labelled(dialog, "Update");
    ASSERT_NE(update, nullptr);

    gtk_button_clicked(GTK_BUTTON(update));
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, DialogAnswer { "Update" });
    EXPECT_TRUE(pump_until([] {
        GList* windows = gtk_window_list_toplevels();
        bool open = false;
        for (GList* item = windows; item; item = item->next)
            open = open || GTK_IS_MESSAGE_DIALOG(item->data);
        g_list_free(windows);
        return !open;
    })) << "the dialog is gone once answered";
}

TEST_F(GtkDesktop, dialog_belongs_to_the_hubs_window_while_it_is_shown_and_stands_alone_above_the_rest_otherwise)
{
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* parent = nullptr;
    auto dialogs = gtk::make_dialogs(ui, [&] { return parent; });
    struct {
        bool set;
        bool shown;
        bool attached;
    } const cases[] = {
        { false, false, false }, // the window does not exist yet
        { true, false, false },  // it exists but is not on screen
        { true, true, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "set " << c.set << ", shown " << c.shown);
        parent = c.set ? window : nullptr;
        if (c.shown)
            gtk_widget_show(GTK_WIDGET(window));
        std::optional<DialogAnswer> answer;
        ASSERT_TRUE(dialogs->show({ .title = "Update Available", .buttons = { "Update" } }, [&](DialogAnswer given) { answer = std::move(given); }).ok());
        auto* dialog = open_message_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), c.attached ? window : nullptr);
        gtk_dialog_response(GTK_DIALOG(dialog), 0);
        ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    }
    gtk_widget_destroy(GTK_WIDGET(window));
}

TEST_F(GtkDesktop, dialog_closed_without_a_button_answers_nothing)
{
    auto dialogs = gtk::make_dialogs(ui);
    std::optional<DialogAnswer> answer;
    ASSERT_TRUE(dialogs->show({ .title = "Update Available", .text = "", .level = DialogLevel::Warning, .buttons = { "Update" } },
        [&](DialogAnswer given) { answer = std::move(given); }).ok());
    auto* dialog = open_message_dialog();
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, DialogAnswer {});
}

TEST_F(GtkDesktop, address_goes_to_the_sessions_default_handler_and_other_schemes_never_do)
{
    auto opener = gtk::make_opener();
    auto const opened = g_root / "opened";
    fs::remove(opened);
    ASSERT_TRUE(opener->open_url("https://example.invalid/releases?from=hub").ok());
    ASSERT_TRUE(pump_until([&] { return read(opened).find('\n') != std::string::npos; }));
    EXPECT_EQ(read(opened), "https://example.invalid/releases?from=hub\n");

    EXPECT_FALSE(opener->open_url("file:///etc/passwd").ok());
    EXPECT_FALSE(opener->open_url("--help").ok());
}

TEST_F(GtkDesktop, display_settings_start_the_first_program_found_and_say_when_there_is_none)
{
    auto opener = gtk::make_opener();
    auto const bin = g_root / "bin";
    auto const started = g_root / "started";
    write_program(bin / "xfce4-display-settings", "echo \"xfce4 $*\" >> '" + started.string() + "'\n");
    write_program(bin / "systemsettings", "echo \"systemsettings $*\" >> '" + started.string() + "'\n");

    std::string const saved_path = std::getenv("PATH");
    setenv("PATH", bin.c_str(), 1);
    auto const opened = opener->open_display_settings();
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_TRUE(pump_until([&] { return !read(started).empty(); }));
    EXPECT_EQ(read(started), "systemsettings kcm_kscreen\n");

    fs::remove_all(bin);
    fs::create_directories(bin);
    auto const none = opener->open_display_settings();
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().message.find("gnome-control-center"), std::string::npos) << none.error().message;
}

TEST_F(GtkDesktop, use_desktop_swaps_in_the_gtk_facilities_unless_told_to_keep_the_back_ends)
{
    struct Case {
        char const* value;
        bool ok;
        bool swapped;
    };
    for (auto const& [value, ok, swapped] : { Case { nullptr, true, true }, Case { "gtk", true, true }, Case { "sim", true, false }, Case { "qt", false, false } }) {
        if (value)
            setenv("ZELO_ORBYX_DESKTOP", value, 1);
        else
            unsetenv("ZELO_ORBYX_DESKTOP");
        Platform platform;
        auto const used = gtk::use_desktop(platform, ui);
        EXPECT_EQ(used.ok(), ok) << (value ? value : "unset");
        EXPECT_EQ(platform.tray != nullptr, swapped) << (value ? value : "unset");
        EXPECT_EQ(platform.dialogs != nullptr, swapped) << (value ? value : "unset");
        EXPECT_EQ(platform.opener != nullptr, swapped) << (value ? value : "unset");
    }
    unsetenv("ZELO_ORBYX_DESKTOP");
}

// A session of our own: its default handler for web addresses writes what it was given to a file.
void make_session(fs::path const& root)
{
    auto const data = root / "data";
    auto const config = root / "config";
    write_program(root / "record-url", "printf '%s\\n' \"$1\" >> '" + (root / "opened").string() + "'\n");
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications" / "zo-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << (root / "record-url").string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    fs::create_directories(config);
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=zo-test-browser.desktop\n"
                                                "x-scheme-handler/http=zo-test-browser.desktop\n";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "", 1);
}

// The session's own bus, which the tray tests put their StatusNotifierWatchers on. It has none of
// the system's activatable services, so that nothing here starts a desktop's programs (GTK's
// accessibility bus, a settings daemon). Returns the daemon's process, 0 when it did not start.
pid_t start_session_bus(fs::path const& root)
{
    auto const config = root / "session-bus.conf";
    std::ofstream(config) << "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" << root.string()
                          << "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    std::string const config_option = "--config-file=" + config.string();
    char const* const argv[] = { "dbus-daemon", "--nofork", "--print-address", config_option.c_str(), nullptr };
    GPid pid = 0;
    int out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            nullptr, nullptr, &pid, nullptr, &out, nullptr, &error)) {
        std::fprintf(stderr, "dbus-daemon did not start: %s\n", error->message);
        g_error_free(error);
        return 0;
    }
    std::string address;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n')
        address += c;
    ::close(out);
    if (address.empty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return 0;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return pid;
}

}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (fs::temp_directory_path() / "zo_gtk_desktop.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 2;
    g_root = pattern;
    make_session(g_root);
    // Before GTK and GDBus start, which read both once: a scaled desktop shows whether the tray
    // turns the panel's logical pixels into physical ones.
    setenv("GDK_SCALE", "2", 1);
    // GTK's accessibility bridge would look for its own bus on the session bus, which has none.
    setenv("NO_AT_BRIDGE", "1", 1);
    pid_t const bus = start_session_bus(g_root);
    if (bus == 0 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "These tests need dbus-daemon and an X server: run them under xvfb-run.\n");
        if (bus) {
            ::kill(bus, SIGTERM);
            ::waitpid(bus, nullptr, 0);
        }
        fs::remove_all(g_root);
        return 2;
    }
    int const result = RUN_ALL_TESTS();
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    fs::remove_all(g_root);
    return result;
}
