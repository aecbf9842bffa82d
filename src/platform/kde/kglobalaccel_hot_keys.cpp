/*
 * Turns a hot key into an action of KDE's global shortcut service, and the service's D-Bus signals
 * into handler calls on the UI thread. Registration makes the action known, stores its default
 * key, asks for the key itself, reads from the reply what the action really got, and only then
 * subscribes to the press and release signals. The Registration it returns undoes this and shares
 * the bus and the set of registered codes, so it does not depend on the KGlobalAccelHotKeys
 * object.
 */
#include <platform/kde/kglobalaccel_hot_keys.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace zelo_orbyx::platform::kde {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::platform::kde::shortcuts";
constexpr char const* service_path = "/kglobalaccel";
constexpr char const* service_interface = "org.kde.KGlobalAccel";
constexpr char const* component_interface = "org.kde.kglobalaccel.Component";

// setShortcut's flags.
constexpr uint32_t is_default = 1;
constexpr uint32_t set_present = 2;

// Qt's modifier bits.
constexpr int qt_shift = 0x02000000;
constexpr int qt_control = 0x04000000;
constexpr int qt_alt = 0x08000000;
constexpr int qt_meta = 0x10000000;

// The service names an action by four strings: the component's and the action's unique names, then
// their names for people.
GVariant* action_id(std::string const& action, std::string const& friendly)
{
    // g_variant_new_strv() copies the strings, so the pointers need to last only for this call.
    // The result is a floating reference that the enclosing g_variant_new() consumes, which is why
    // each call below builds a new one.
    char const* const parts[] = { shortcut_component, action.c_str(), shortcut_component_name, friendly.c_str() };
    return g_variant_new_strv(parts, 4);
}

// The reply is a tuple holding one array, "(ai)". Zeros are dropped, so [0] and [] both come back
// empty and mean that the action has no key.
std::vector<int> keys_of(GVariant* reply)
{
    std::vector<int> keys;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        gint32 key = 0;
        g_variant_get_child(list, i, "i", &key);
        if (key != 0)
            keys.push_back(key);
    }
    g_variant_unref(list);
    return keys;
}

// Uses the same test as shortcut_action(), so the unique name and the name for people stay a pair.
std::string friendly_action(HotKey key)
{
    if (key == control_e)
        return "Send the pointer into the AR space";
    return fmt::format("Hot key {}", to_string(key));
}

// Whoever holds the key now: the component and action names, or nothing.
std::optional<std::pair<std::string, std::string>> holder_of(linux_common::SessionBus& bus, int code)
{
    auto reply = bus.call(kglobalaccel_name, service_path, service_interface, "action", g_variant_new("(i)", code), "(as)");
    // A failed query reads the same as a key that nobody holds.
    if (!reply)
        return std::nullopt;
    gsize count = 0;
    GVariant* list = g_variant_get_child_value(reply->get(), 0);
    // The array is new and is freed below, but its strings belong to `list`, so the names are
    // copied before `list` is released.
    char const** parts = g_variant_get_strv(list, &count);
    std::optional<std::pair<std::string, std::string>> holder;
    // The first part is the component's unique name, which the caller compares with the hub's own;
    // the last two are names for people and go into the messages.
    if (count >= 4)
        holder = std::pair { std::string(parts[0]), fmt::format("{} → {}", parts[2], parts[3]) };
    g_free(parts);
    g_variant_unref(list);
    return holder;
}

}

int qt_key_code(HotKey key)
{
    // Key code 0x45 with Control and Shift gives 0x45 | 0x04000000 | 0x02000000 = 0x06000045.
    int code = static_cast<int>(key.key_code);
    if (key.modifiers & static_cast<uint8_t>(Modifier::Control))
        code |= qt_control;
    if (key.modifiers & static_cast<uint8_t>(Modifier::Shift))
        code |= qt_shift;
    if (key.modifiers & static_cast<uint8_t>(Modifier::Alt))
        code |= qt_alt;
    if (key.modifiers & static_cast<uint8_t>(Modifier::Super))
        code |= qt_meta;
    return code;
}

std::string shortcut_action(HotKey key) { return key == control_e ? "enter-ar-space" : "hot-key-" + to_string(key); }

KGlobalAccelHotKeys::KGlobalAccelHotKeys(zo::runtime::Executor& ui, std::shared_ptr<linux_common::SessionBus> bus)
    : m_ui(ui)
    , m_bus(std::move(bus))
    , m_registered(std::make_shared<std::set<int>>())
{
}

KGlobalAccelHotKeys::~KGlobalAccelHotKeys() = default;

std::optional<zo::Error> KGlobalAccelHotKeys::unavailable() const
{
    if (m_bus->has_owner(kglobalaccel_name))
        return std::nullopt;
    return zo::make_unavailable("KDE's global shortcut service is not running in this session, so Control+E is not available. The \"Enter "
                                "VuVuzev\" button of the glasses page and the middle click (with your account in the input group) still "
                                "send the pointer into the AR space.");
}

zo::Result<Registration> KGlobalAccelHotKeys::do_register_hot_key(HotKey key, std::function<void(HotKeyState)> handler)
{
    auto const name = to_string(key);
    // Tested before any call, so that a session without the service is reported as unavailable and
    // not as an ordinary error.
    if (!m_bus->has_owner(kglobalaccel_name))
        return zo::make_unavailable(fmt::format("kde: the session bus has no {}, so the hot key {} is not available", kglobalaccel_name, name));
    int const code = qt_key_code(key);
    // Compared by Qt code and before the service is called, so a refused second registration
    // leaves the first one's action untouched.
    if (m_registered->contains(code))
        return zo::make_error(fmt::format("kde: the hot key {} is registered already", name));
    auto const action = shortcut_action(key);
    auto const friendly = friendly_action(key);
    auto call = [&](char const* method, GVariant* arguments, char const* reply_type) {
        return m_bus->call(kglobalaccel_name, service_path, service_interface, method, arguments, reply_type);
    };
    // The service takes a list of keys; the hub asks for just one. As with action_id(), the
    // floating result is consumed by the call it is built for.
    auto keys = [&](int wanted) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("ai"));
        g_variant_builder_add(&list, "i", wanted);
        return g_variant_builder_end(&list);
    };

    // Comes before setShortcut, which refers to the action by the same four strings.
    if (auto registered = call("doRegister", g_variant_new("(@as)", action_id(action, friendly)), nullptr); !registered)
        return zo::make_error(fmt::format("kde: KDE's global shortcuts did not take the hub's action: {}", registered.error().message));
    // The default first: the service keeps it apart from the key in use, which stays the user's choice
    // once the action has one.
    if (auto defaulted = call("setShortcut", g_variant_new("(@as@aiu)", action_id(action, friendly), keys(code), is_default), "(ai)"); !defaulted)
        return zo::make_error(fmt::format("kde: KDE's global shortcuts did not take {} as the default: {}", name, defaulted.error().message));
    // A call that succeeds does not mean that the key was granted: the reply lists the keys the
    // action has now, which may be none or a different one.
    auto present = call("setShortcut", g_variant_new("(@as@aiu)", action_id(action, friendly), keys(code), set_present), "(ai)");
    if (!present)
        return zo::make_error(fmt::format("kde: KDE's global shortcuts did not take {}: {}", name, present.error().message));
    auto const in_use = keys_of(present->get());
    // No key has two causes, told apart by who holds the combination. Another component holding it
    // fails the registration; otherwise the user has removed the key, and the registration goes on
    // so that a key set later still reaches the handler.
    if (in_use.empty()) {
        auto const holder = holder_of(*m_bus, code);
        // The action was marked present just before, so it is made inactive again before the
        // failure is returned. The outcome of that call is dropped, since the taken key is the
        // error worth reporting.
        if (holder && holder->first != shortcut_component) {
            (void)call("setInactive", g_variant_new("(@as)", action_id(action, friendly)), nullptr);
            zo::log::warn(log_target, "The hot key {} could not be taken: {} holds it in KDE's global shortcuts", name, holder->second);
            return zo::make_error(fmt::format("kde: the hot key {} is taken by {}; System Settings → Shortcuts can free it or give the hub "
                                              "another",
                name, holder->second));
        }
        zo::log::info(log_target, "The hub's shortcut has no key in KDE's global shortcuts: it was removed in System Settings → Shortcuts");
    } else if (std::find(in_use.begin(), in_use.end(), code) == in_use.end()) {
        zo::log::info(log_target, "KDE's global shortcuts send the pointer into the AR space on the key chosen in System Settings instead of {}", name);
    }

    // The signals are subscribed to on the component's own object, whose path the service gives
    // here.
    auto path = call("getComponent", g_variant_new("(s)", shortcut_component), "(o)");
    if (!path)
        return zo::make_error(fmt::format("kde: KDE's global shortcuts know no component of the hub: {}", path.error().message));
    char const* component_path = nullptr;
    // "&o" borrows the string from `path`, which lives until the function returns and so outlasts
    // both subscriptions.
    g_variant_get(path->get(), "(&o)", &component_path);

    // The handler lives on the UI thread; a signal still on its way when the registration goes finds
    // it gone.
    auto slot = std::make_shared<std::function<void(HotKeyState)>>(std::move(handler));
    // Both signals share one handler and differ only in the state they pass on. The callback holds
    // the handler weakly, so a subscription does not keep it alive.
    auto subscribe = [&](char const* member, HotKeyState state) {
        return std::make_shared<Registration>(m_bus->subscribe(kglobalaccel_name, component_interface, member, component_path,
            [&ui = m_ui, weak = std::weak_ptr(slot), action, state](GVariant* parameters) {
                char const* its_action = nullptr;
                // Runs on the bus thread. The nulls skip the component's name and the 64-bit
                // number; the action's name is borrowed from `parameters` and is not used after
                // this call.
                g_variant_get(parameters, "(&s&sx)", nullptr, &its_action, nullptr);
                // The subscription covers the whole component, so signals of the hub's other
                // actions arrive here as well.
                if (action != its_action)
                    return;
                ui.post([weak, state] {
                    if (auto alive = weak.lock())
                        (*alive)(state);
                });
            }));
    };
    auto pressed = subscribe("globalShortcutPressed", HotKeyState::Pressed);
    auto released = subscribe("globalShortcutReleased", HotKeyState::Released);
    // Comes after the last step that can return an error, so a failed attempt does not block a
    // later one for the same key.
    m_registered->insert(code);
    zo::log::info(log_target, "Hot key {} registered with KDE's global shortcuts", name);
    // Once the function has returned, this capture is the handler's only owner.
    return Registration([bus = m_bus, registered = m_registered, code, action, friendly, slot, pressed, released]() mutable {
        // The subscriptions go first, so that no new signal is posted. Dropping the slot then
        // turns calls already queued on the UI thread into nothing, and erasing the code lets the
        // combination be registered again.
        pressed->reset();
        released->reset();
        slot.reset();
        registered->erase(code);
        // Inactive rather than gone: the combination reaches the focused window again, and the action
        // keeps its name and the user's key in System Settings.
        if (auto inactive = bus->call(kglobalaccel_name, service_path, service_interface, "setInactive",
                g_variant_new("(@as)", action_id(action, friendly)), nullptr);
            !inactive)
            zo::log::warn(log_target, "KDE's global shortcuts did not release the hub's shortcut: {}", inactive.error().message);
    });
}

}
