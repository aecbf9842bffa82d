#include <platform/kde/kglobalaccel_hot_keys.hpp>

#include <zo/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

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
std::optional<std::pair<std::string, std::string>> holder_of(zo::linux_session::SessionBus& bus, int code)
{
    auto reply = bus.call(kglobalaccel_name, service_path, service_interface, "action", g_variant_new("(i)", code), "(as)");
    if (!reply)
        return std::nullopt;
    gsize count = 0;
    GVariant* list = g_variant_get_child_value(reply->get(), 0);
    char const** parts = g_variant_get_strv(list, &count);
    std::optional<std::pair<std::string, std::string>> holder;
    if (count >= 4)
        holder = std::pair { std::string(parts[0]), fmt::format("{} → {}", parts[2], parts[3]) };
    g_free(parts);
    g_variant_unref(list);
    return holder;
}

// The jobs of the facility's thread, in order, and those due later. Held on its own so that what
// posts from another thread (a signal, a registration that goes) never holds the facility: once it
// has stopped, the queue takes nothing more.
struct JobQueue {
    std::mutex mutex;
    std::condition_variable woken;
    std::deque<std::function<void()>> jobs;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    bool stopping { false };

    void post(std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        jobs.push_back(std::move(job));
        woken.notify_all();
    }

    void post_after(std::chrono::milliseconds delay, std::function<void()> job)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        timers.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
        woken.notify_all();
    }

    // Runs the jobs in order and the timers when due, until stopped; the jobs queued before the stop
    // still run (a registration's marking inactive), the timers not.
    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            if (!jobs.empty()) {
                auto job = std::move(jobs.front());
                jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
                continue;
            }
            if (stopping)
                break;
            if (!timers.empty() && timers.begin()->first <= std::chrono::steady_clock::now()) {
                jobs.push_back(std::move(timers.begin()->second));
                timers.erase(timers.begin());
                continue;
            }
            if (timers.empty())
                woken.wait(lock);
            else
                woken.wait_until(lock, timers.begin()->first);
        }
        timers.clear();
    }

    void stop()
    {
        std::lock_guard lock(mutex);
        stopping = true;
        woken.notify_all();
    }
};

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

// The calls to the service, one at a time on a thread of their own, and what they know of the hub's
// registrations. Everything but the queue and `present` is the thread's alone.
struct KGlobalAccelHotKeys::State {
    struct Entry {
        int code { 0 };
        std::string name;
        std::string action;
        std::string friendly;
        // The handler lives on the UI thread; a signal still on its way when the registration goes
        // finds it gone.
        std::weak_ptr<std::function<void(HotKeyState)>> handler;
        enum class Phase : uint8_t { Waiting, Taken, Active } phase { Phase::Waiting };
        std::optional<Registration> pressed;
        std::optional<Registration> released;
        // The last failure logged, so that one that repeats on every retry is logged once.
        std::string failure;
        // Counts the attempts: a later retry or recheck of an earlier one has nothing more to do.
        uint64_t round { 0 };
        bool dropped { false };
    };

    zo::runtime::Executor* ui { nullptr };
    std::shared_ptr<zo::linux_session::SessionBus> bus;
    std::chrono::milliseconds recheck;
    // Whether the service is on the bus: unknown (-1) until the thread has asked.
    std::atomic<int> present { -1 };
    std::vector<std::shared_ptr<Entry>> entries;
    std::optional<Registration> owner_changes;

    std::shared_ptr<JobQueue> queue = std::make_shared<JobQueue>();
    std::thread thread;

    void post(std::function<void()> job) { queue->post(std::move(job)); }
    void post_after(std::chrono::milliseconds delay, std::function<void()> job) { queue->post_after(delay, std::move(job)); }

    void stop()
    {
        queue->stop();
        if (thread.joinable())
            thread.join();
        owner_changes.reset();
        entries.clear();
    }

    zo::Result<zo::linux_session::Variant> call(char const* method, GVariant* arguments, char const* reply_type)
    {
        return bus->call(kglobalaccel_name, service_path, service_interface, method, arguments, reply_type);
    }

    void log_failure(Entry& entry, std::string text)
    {
        if (entry.failure == text)
            return;
        zo::log::warn(log_target, "{}", text);
        entry.failure = std::move(text);
    }

    // Asks again after a while, for a failure that may pass (a service that did not answer).
    void retry(std::shared_ptr<Entry> const& entry, std::string failure)
    {
        log_failure(*entry, fmt::format("{}; the hub asks again in {} s", failure, recheck.count() / 1000.0));
        post_after(recheck, [this, entry, round = entry->round] {
            if (entry->round == round)
                attempt(entry);
        });
    }

    bool follow(std::shared_ptr<Entry> const& entry)
    {
        auto path = call("getComponent", g_variant_new("(s)", shortcut_component), "(o)");
        if (!path) {
            retry(entry, fmt::format("kde: KDE's global shortcuts know no component of the hub: {}", path.error().message));
            return false;
        }
        char const* component_path = nullptr;
        g_variant_get(path->get(), "(&o)", &component_path);
        auto subscribe = [&](char const* member, HotKeyState state) {
            return bus->subscribe(kglobalaccel_name, component_interface, member, component_path,
                [ui = ui, weak = entry->handler, action = entry->action, state](GVariant* parameters) {
                    char const* its_action = nullptr;
                    g_variant_get(parameters, "(&s&sx)", nullptr, &its_action, nullptr);
                    if (action != its_action)
                        return;
                    ui->post([weak, state] {
                        if (auto alive = weak.lock())
                            (*alive)(state);
                    });
                });
        };
        entry->pressed = subscribe("globalShortcutPressed", HotKeyState::Pressed);
        entry->released = subscribe("globalShortcutReleased", HotKeyState::Released);
        return true;
    }

    void attempt(std::shared_ptr<Entry> const& entry)
    {
        if (entry->dropped || entry->phase == Entry::Phase::Active)
            return;
        ++entry->round;
        bool const owned = bus->has_owner(kglobalaccel_name);
        present = owned ? 1 : 0;
        if (!owned) {
            entry->phase = Entry::Phase::Waiting;
            log_failure(*entry, fmt::format("kde: the session bus has no {}, so the hot key {} is registered once KDE's global shortcut service is "
                                            "there",
                                    kglobalaccel_name, entry->name));
            return;
        }
        auto const id = [&] { return action_id(entry->action, entry->friendly); };
        auto keys = [&] {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("ai"));
            g_variant_builder_add(&list, "i", entry->code);
            return g_variant_builder_end(&list);
        };
        if (auto registered = call("doRegister", g_variant_new("(@as)", id()), nullptr); !registered)
            return retry(entry, fmt::format("kde: KDE's global shortcuts did not take the hub's action: {}", registered.error().message));
        // Followed before the key is taken: the bus has the subscriptions before the service hears of
        // the key, so no press comes before them.
        if (!follow(entry))
            return;
        // The default first: the service keeps it apart from the key in use, which stays the user's
        // choice once the action has one.
        if (auto defaulted = call("setShortcut", g_variant_new("(@as@aiu)", id(), keys(), is_default), "(ai)"); !defaulted)
            return retry(entry, fmt::format("kde: KDE's global shortcuts did not take {} as the default: {}", entry->name, defaulted.error().message));
        auto present_keys = call("setShortcut", g_variant_new("(@as@aiu)", id(), keys(), set_present), "(ai)");
        if (!present_keys)
            return retry(entry, fmt::format("kde: KDE's global shortcuts did not take {}: {}", entry->name, present_keys.error().message));
        auto const in_use = keys_of(present_keys->get());
        if (in_use.empty()) {
            auto const holder = holder_of(*bus, entry->code);
            if (holder && holder->first != shortcut_component) {
                // The service stored "no key" for the action just made: out it goes, or that would
                // be the hub's key from now on, as if the user had chosen it.
                if (auto forgotten = call("unregister", g_variant_new("(ss)", shortcut_component, entry->action.c_str()), "(b)"); !forgotten)
                    zo::log::warn(log_target, "kde: KDE's global shortcuts did not take back the hub's action without a key: {}", forgotten.error().message);
                log_failure(*entry, fmt::format("kde: the hot key {} is taken by {} in KDE's global shortcuts; the hub takes it once it is free "
                                                "(System Settings → Shortcuts can free it or give the hub another)",
                                        entry->name, holder->second));
                entry->pressed.reset();
                entry->released.reset();
                entry->phase = Entry::Phase::Taken;
                post_after(recheck, [this, entry, round = entry->round] { recheck_holder(entry, round); });
                return;
            }
        }
        entry->phase = Entry::Phase::Active;
        entry->failure.clear();
        if (in_use.empty())
            zo::log::info(log_target, "The hub's shortcut has no key in KDE's global shortcuts: it was removed in System Settings → Shortcuts, where "
                                      "it can be given one again");
        else if (std::find(in_use.begin(), in_use.end(), entry->code) == in_use.end())
            zo::log::info(log_target, "KDE's global shortcuts send the pointer into the AR space on the key chosen in System Settings instead of {}",
                entry->name);
        else
            zo::log::info(log_target, "Hot key {} registered with KDE's global shortcuts", entry->name);
    }

    // Asks only who holds the combination, which changes nothing the service stores, until nobody
    // does.
    void recheck_holder(std::shared_ptr<Entry> const& entry, uint64_t round)
    {
        if (entry->dropped || entry->phase != Entry::Phase::Taken || entry->round != round)
            return;
        auto const holder = holder_of(*bus, entry->code);
        if (holder && holder->first != shortcut_component) {
            post_after(recheck, [this, entry, round] { recheck_holder(entry, round); });
            return;
        }
        entry->phase = Entry::Phase::Waiting;
        attempt(entry);
    }

    void drop(std::shared_ptr<Entry> const& entry)
    {
        entry->dropped = true;
        entry->pressed.reset();
        entry->released.reset();
        std::erase(entries, entry);
        if (entry->phase != Entry::Phase::Active)
            return;
        // Inactive rather than gone: the combination reaches the focused window again, and the action
        // keeps its name and the user's key in System Settings.
        if (auto inactive = call("setInactive", g_variant_new("(@as)", action_id(entry->action, entry->friendly)), nullptr); !inactive)
            zo::log::warn(log_target, "kde: KDE's global shortcuts did not release the hub's shortcut: {}", inactive.error().message);
    }

    // The service left the bus (KWin ended) or came back: what it held is gone, and is asked for again.
    void owner_changed(bool owned)
    {
        present = owned ? 1 : 0;
        for (auto const& entry : entries) {
            entry->pressed.reset();
            entry->released.reset();
            entry->phase = Entry::Phase::Waiting;
            if (owned) {
                zo::log::info(log_target, "KDE's global shortcut service is back; the hub registers {} again", entry->name);
                attempt(entry);
            } else {
                zo::log::warn(log_target, "kde: KDE's global shortcut service left the session bus; {} works again once it is back", entry->name);
            }
        }
    }
};

KGlobalAccelHotKeys::KGlobalAccelHotKeys(zo::runtime::Executor& ui, std::shared_ptr<zo::linux_session::SessionBus> bus, std::chrono::milliseconds recheck)
    : m_state(std::make_shared<State>())
    , m_registered(std::make_shared<std::set<int>>())
{
    m_state->ui = &ui;
    m_state->bus = std::move(bus);
    m_state->recheck = recheck;
    m_state->thread = std::thread([queue = m_state->queue] { queue->run(); });
    m_state->post([state = m_state.get()] {
        state->owner_changes = state->bus->subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            [state, queue = state->queue](GVariant* parameters) {
                char const* name = nullptr;
                char const* owner = nullptr;
                g_variant_get(parameters, "(&s&s&s)", &name, nullptr, &owner);
                if (std::string_view(name) == kglobalaccel_name)
                    queue->post([state, owned = *owner != '\0'] { state->owner_changed(owned); });
            });
        state->present = state->bus->has_owner(kglobalaccel_name) ? 1 : 0;
    });
}

KGlobalAccelHotKeys::~KGlobalAccelHotKeys() { m_state->stop(); }

std::optional<zo::Error> KGlobalAccelHotKeys::unavailable() const
{
    if (m_state->present != 0)
        return std::nullopt;
    return zo::make_unavailable("KDE's global shortcut service is not running in this session, so Control+E is not available. The \"Enter "
                                "VuVuzev\" button of the glasses page and the middle click (with your account in the input group) still "
                                "send the pointer into the AR space.");
}

zo::Result<Registration> KGlobalAccelHotKeys::do_register_hot_key(HotKey key, std::function<void(HotKeyState)> handler)
{
    auto const name = to_string(key);
    if (m_state->present == 0) {
        zo::log::warn(log_target, "kde: the session bus has no {}, so the hot key {} is not available", kglobalaccel_name, name);
        return zo::make_unavailable(fmt::format("kde: the session bus has no {}, so the hot key {} is not available", kglobalaccel_name, name));
    }
    int const code = qt_key_code(key);
    if (m_registered->contains(code)) {
        zo::log::warn(log_target, "kde: the hot key {} is registered already", name);
        return zo::make_error(fmt::format("kde: the hot key {} is registered already", name));
    }
    auto slot = std::make_shared<std::function<void(HotKeyState)>>(std::move(handler));
    auto entry = std::make_shared<State::Entry>();
    entry->code = code;
    entry->name = name;
    entry->action = shortcut_action(key);
    entry->friendly = friendly_action(key);
    entry->handler = slot;
    m_registered->insert(code);
    auto* state = m_state.get();
    state->post([state, entry] {
        state->entries.push_back(entry);
        state->attempt(entry);
    });
    // A registration that outlives the facility posts to a queue that takes nothing more.
    return Registration([state, queue = m_state->queue, registered = m_registered, code, entry, slot]() mutable {
        slot.reset();
        registered->erase(code);
        queue->post([state, entry] { state->drop(entry); });
    });
}

}
