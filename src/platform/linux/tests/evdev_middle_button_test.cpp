// The middle button read from input devices, against event nodes umockdev serves: its preloaded
// library shows libudev the test bed's devices and announcements, hands the watch a stream in place of
// each node (the test writes the kernel's input_event records into it), and routes libevdev's
// questions to the node (its capabilities, the state of its keys) to a handler of the test's own. The
// executable runs under umockdev-wrapper.

#include <platform/linux/evdev_middle_button.hpp>
#include <platform/linux/input_permission.hpp>
#include <platform/linux/udev.hpp>

#include <umockdev.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::linux_common;
using namespace std::chrono_literals;
using input_handler::ButtonEvent;
using input_handler::ButtonTransition;

namespace {

ButtonEvent const press { ButtonTransition::Pressed, input_handler::middle_button };
ButtonEvent const release { ButtonTransition::Released, input_handler::middle_button };

// An input device as the kernel and udev show it.
struct DeviceText {
    std::string name;
    // The node's name under /dev/input.
    std::string node;
    std::vector<std::string> udev_marks;
    std::vector<int> keys;
    std::vector<int> relative_axes;

    std::string devnode() const { return "/dev/input/" + node; }
    std::string devpath() const { return fmt::format("/devices/virtual/input/{}/{}", name, node); }
    std::string syspath() const { return "/sys" + devpath(); }
};

DeviceText const mouse { "input5", "event5", { "ID_INPUT_MOUSE" }, { BTN_LEFT, BTN_RIGHT, BTN_MIDDLE }, { REL_X, REL_Y, REL_WHEEL } };
DeviceText const second_mouse { "input6", "event6", { "ID_INPUT_MOUSE" }, { BTN_LEFT, BTN_RIGHT, BTN_MIDDLE }, { REL_X, REL_Y } };
DeviceText const pointing_stick { "input7", "event7", { "ID_INPUT_POINTINGSTICK" }, { BTN_LEFT, BTN_RIGHT, BTN_MIDDLE }, { REL_X, REL_Y } };
DeviceText const touchpad { "input8", "event8", { "ID_INPUT_TOUCHPAD" }, { BTN_LEFT, BTN_MIDDLE, BTN_TOUCH }, {} };
DeviceText const keyboard { "input2", "event2", { "ID_INPUT_KEY", "ID_INPUT_KEYBOARD" }, { KEY_A, KEY_E, KEY_LEFTCTRL }, {} };
// A wireless receiver's single node for both; its typing is the keyboard's all the same.
DeviceText const keyboard_with_pointer { "input3", "event3", { "ID_INPUT_KEYBOARD", "ID_INPUT_MOUSE" }, { KEY_A, BTN_MIDDLE }, { REL_X } };
// The old protocol's node of the first mouse, with the same marks.
DeviceText const old_mouse_node { "input5", "mouse0", { "ID_INPUT_MOUSE" }, { BTN_MIDDLE }, {} };

void set_bit(uint8_t* bits, size_t size, int bit)
{
    if (static_cast<size_t>(bit / 8) < size)
        bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

// Answers what libevdev asks an event node; the test sets which keys are down for the state libevdev
// fetches after the kernel dropped events. Called on umockdev's worker thread.
class FakeNode {
public:
    explicit FakeNode(DeviceText text)
        : m_text(std::move(text))
    {
    }

    void set_middle_down(bool down)
    {
        std::lock_guard lock(m_mutex);
        m_middle_down = down;
    }

    // Blocks until libevdev has fetched the key state `count` times in all: after a SYN_DROPPED it
    // throws away what was queued, then asks.
    bool wait_for_key_state_asked(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_key_state_asked >= count; });
    }

    static gboolean on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        static_cast<FakeNode*>(self)->answer(client);
        return TRUE;
    }

private:
    void answer(UMockdevIoctlClient* client)
    {
        unsigned long const request = umockdev_ioctl_client_get_request(client);
        unsigned const number = _IOC_NR(request);
        size_t const size = _IOC_SIZE(request);
        if (_IOC_TYPE(request) != 'E' || _IOC_DIR(request) != _IOC_READ) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        // The node has no physical path or unique id; libevdev takes ENOENT for that.
        if (number == _IOC_NR(EVIOCGPHYS(0)) || number == _IOC_NR(EVIOCGUNIQ(0))) {
            umockdev_ioctl_client_complete(client, -1, ENOENT);
            return;
        }
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, nullptr);
        if (!data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
        auto* bytes = data->data;
        std::memset(bytes, 0, size);
        long result = static_cast<long>(size);
        if (request == EVIOCGVERSION) {
            int const version = EV_VERSION;
            std::memcpy(bytes, &version, sizeof version);
            result = 0;
        } else if (request == EVIOCGID) {
            input_id const id { BUS_USB, 0x046d, 0xc077, 0x0111 };
            std::memcpy(bytes, &id, sizeof id);
            result = 0;
        } else if (number == _IOC_NR(EVIOCGNAME(0))) {
            auto const name = fmt::format("Test {}", m_text.name);
            std::memcpy(bytes, name.c_str(), std::min(size, name.size() + 1));
            result = static_cast<long>(std::min(size, name.size() + 1));
        } else if (number == _IOC_NR(EVIOCGBIT(0, 0))) {
            set_bit(bytes, size, EV_SYN);
            set_bit(bytes, size, EV_KEY);
            if (!m_text.relative_axes.empty())
                set_bit(bytes, size, EV_REL);
        } else if (number == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
            for (int key : m_text.keys)
                set_bit(bytes, size, key);
        } else if (number == _IOC_NR(EVIOCGBIT(EV_REL, 0))) {
            for (int axis : m_text.relative_axes)
                set_bit(bytes, size, axis);
        } else if (number == _IOC_NR(EVIOCGKEY(0))) {
            std::lock_guard lock(m_mutex);
            if (m_middle_down)
                set_bit(bytes, size, BTN_MIDDLE);
            ++m_key_state_asked;
            m_changed.notify_all();
        }
        // Everything else (properties, other event types' bits, LEDs, switches) is empty.
        umockdev_ioctl_client_complete(client, result, 0);
        g_object_unref(data);
    }

    DeviceText m_text;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_middle_down { false };
    int m_key_state_asked { 0 };
};

input_event event(uint16_t type, uint16_t code, int32_t value)
{
    input_event made {};
    made.type = type;
    made.code = code;
    made.value = value;
    return made;
}

input_event const report = event(EV_SYN, SYN_REPORT, 0);

std::vector<input_event> frame(uint16_t type, uint16_t code, int32_t value) { return { event(type, code, value), report }; }

std::vector<input_event> operator+(std::vector<input_event> a, std::vector<input_event> const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<input_event> const middle_down = frame(EV_KEY, BTN_MIDDLE, 1);
std::vector<input_event> const middle_up = frame(EV_KEY, BTN_MIDDLE, 0);
std::vector<input_event> const middle_click = middle_down + middle_up;

std::string shown(std::vector<ButtonEvent> const& events)
{
    std::vector<std::string> names;
    for (auto const& e : events)
        names.push_back(e.transition == ButtonTransition::Pressed ? "press" : "release");
    return fmt::format("[{}]", fmt::join(names, ", "));
}

// The real opener, with a record of every node it was asked for, and a refusal for the nodes the test
// names.
class RecordingOpener {
public:
    InputDeviceOpener opener()
    {
        return [this](std::string const& devnode) {
            std::lock_guard lock(m_mutex);
            m_asked.push_back(devnode);
            if (m_refused.contains(devnode))
                return -m_refusal;
            return open_input_device(devnode);
        };
    }

    void refuse(std::string devnode, int error)
    {
        std::lock_guard lock(m_mutex);
        m_refused.insert(std::move(devnode));
        m_refusal = error;
    }

    std::vector<std::string> asked()
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    std::set<std::string> m_refused;
    int m_refusal { EACCES };
};

class EvdevMiddleButtonTest : public testing::Test {
protected:
    void SetUp() override
    {
        char const* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::string_view(preload).find("umockdev-preload") != std::string_view::npos)
            << "run this test under umockdev-wrapper, or it reads the machine's own devices";
        m_testbed = umockdev_testbed_new();
    }

    void TearDown() override
    {
        for (auto const& node : m_nodes)
            umockdev_testbed_detach_ioctl(m_testbed, node.first.c_str(), nullptr);
        if (m_testbed)
            g_object_unref(m_testbed);
        for (auto const& node : m_nodes)
            g_object_unref(node.second.handler);
    }

    // The node's answers are in place before udev announces it as a pointer or a keyboard, as with a
    // real device, whose node udev's rules mark before the announcement.
    void plug(DeviceText const& device)
    {
        auto& node = m_nodes[device.devnode()];
        node.fake = std::make_unique<FakeNode>(device);
        node.handler = umockdev_ioctl_base_new();
        g_signal_connect(node.handler, "handle-ioctl", G_CALLBACK(FakeNode::on_ioctl), node.fake.get());
        auto const text = fmt::format("P: {}\nN: input/{}\nE: SUBSYSTEM=input\nE: DEVNAME={}\nE: ID_INPUT=1\n", device.devpath(), device.node, device.devnode());
        GError* error = nullptr;
        bool const added = umockdev_testbed_add_from_string(m_testbed, text.c_str(), &error);
        ASSERT_TRUE(added) << (error ? error->message : "");
        bool const attached = umockdev_testbed_attach_ioctl(m_testbed, device.devnode().c_str(), node.handler, &error);
        ASSERT_TRUE(attached) << (error ? error->message : "");
        for (auto const& mark : device.udev_marks)
            umockdev_testbed_set_property(m_testbed, device.syspath().c_str(), mark.c_str(), "1");
        announce(device, "add");
    }

    void unplug(DeviceText const& device)
    {
        announce(device, "remove");
        umockdev_testbed_remove_device(m_testbed, device.syspath().c_str());
    }

    // umockdev makes the announcement with libudev, which the watch's thread uses at the same time:
    // the lock that keeps the hub's own users of libudev apart keeps this one apart too.
    void announce(DeviceText const& device, char const* action)
    {
        std::lock_guard lock(udev_lock());
        umockdev_testbed_uevent(m_testbed, device.syspath().c_str(), action);
    }

    // What the kernel queues for the node's readers.
    void write(DeviceText const& device, std::vector<input_event> const& events)
    {
        int const fd = umockdev_testbed_get_dev_fd(m_testbed, device.devnode().c_str());
        ASSERT_GE(fd, 0) << device.devnode();
        auto const size = events.size() * sizeof(input_event);
        ASSERT_EQ(::write(fd, events.data(), size), static_cast<ssize_t>(size));
    }

    FakeNode& fake(DeviceText const& device) { return *m_nodes.at(device.devnode()).fake; }

    // The next `count` events, fewer when they stop coming.
    static std::vector<ButtonEvent> receive(zo::runtime::Receiver<ButtonEvent>& receiver, size_t count)
    {
        std::vector<ButtonEvent> received;
        while (received.size() < count) {
            auto next = receiver.recv_blocking_for(10s);
            if (!next)
                break;
            received.push_back(*next);
        }
        return received;
    }

    RecordingOpener opener;

private:
    struct Node {
        std::unique_ptr<FakeNode> fake;
        UMockdevIoctlBase* handler { nullptr };
    };
    UMockdevTestbed* m_testbed { nullptr };
    std::map<std::string, Node> m_nodes;
};

}

TEST_F(EvdevMiddleButtonTest, each_middle_click_is_one_press_and_one_release_and_other_buttons_the_wheel_and_motion_are_not_reported)
{
    struct {
        std::string_view what;
        std::vector<input_event> events;
        std::vector<ButtonEvent> reported;
    } const cases[] = {
        { "a middle click", middle_click, { press, release } },
        { "two clicks", middle_click + middle_click, { press, release, press, release } },
        { "the left button", frame(EV_KEY, BTN_LEFT, 1) + frame(EV_KEY, BTN_LEFT, 0), {} },
        { "the right button", frame(EV_KEY, BTN_RIGHT, 1) + frame(EV_KEY, BTN_RIGHT, 0), {} },
        { "the wheel", frame(EV_REL, REL_WHEEL, 1) + frame(EV_REL, REL_WHEEL, -1), {} },
        { "motion", frame(EV_REL, REL_X, 5) + frame(EV_REL, REL_Y, -3), {} },
        { "a middle click moving the pointer and with the left button held across it",
            frame(EV_KEY, BTN_LEFT, 1) + middle_down + frame(EV_REL, REL_X, 4) + middle_up + frame(EV_KEY, BTN_LEFT, 0), { press, release } },
        // A press and release in one report still make a click.
        { "a click within one report", { event(EV_KEY, BTN_MIDDLE, 1), event(EV_KEY, BTN_MIDDLE, 0), report }, { press, release } },
        // The hub does not know when such a click began: its release alone would send the pointer.
        { "a release without its press", middle_up, {} },
    };
    plug(mouse);
    for (auto const& c : cases) {
        auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
        EvdevMiddleButton middle(opener.opener());
        auto watch = middle.watch(std::move(sender));
        ASSERT_TRUE(watch.ok()) << watch.error().message;
        // A click after the case's events shows where the case's reports end.
        write(mouse, c.events + middle_click);
        auto expected = c.reported;
        expected.insert(expected.end(), { press, release });
        EXPECT_EQ(shown(receive(receiver, expected.size())), shown(expected)) << c.what;
    }
}

TEST_F(EvdevMiddleButtonTest, a_click_whose_release_the_kernel_dropped_is_released_from_the_device_state)
{
    // After SYN_DROPPED libevdev fetches the device's key state; what differs from what was read comes
    // as events. The watch must read them, or a lost release leaves the button held and the next press
    // is taken for a repeat.
    struct {
        std::string_view what;
        std::vector<input_event> before;
        bool middle_down_after;
        std::vector<ButtonEvent> reported;
    } const cases[] = {
        { "the release was dropped", middle_down, false, { press, release } },
        { "the press was dropped", {}, true, { press } },
        { "a whole click was dropped", {}, false, {} },
        { "nothing of the middle button was dropped", middle_down, true, { press } },
    };
    plug(mouse);
    int syncs = 0;
    for (auto const& c : cases) {
        auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
        EvdevMiddleButton middle(opener.opener());
        auto watch = middle.watch(std::move(sender));
        ASSERT_TRUE(watch.ok()) << watch.error().message;
        // Opening the device fetches its key state once too.
        ASSERT_TRUE(fake(mouse).wait_for_key_state_asked(++syncs));
        if (!c.before.empty())
            write(mouse, c.before);
        fake(mouse).set_middle_down(c.middle_down_after);
        write(mouse, { event(EV_SYN, SYN_DROPPED, 0) });
        ASSERT_TRUE(fake(mouse).wait_for_key_state_asked(++syncs)) << c.what;
        // The sync is over; the button ends up released either way, then a click marks the end.
        auto expected = c.reported;
        if (c.middle_down_after) {
            fake(mouse).set_middle_down(false);
            write(mouse, middle_up);
            expected.push_back(release);
        }
        write(mouse, middle_click);
        expected.insert(expected.end(), { press, release });
        EXPECT_EQ(shown(receive(receiver, expected.size())), shown(expected)) << c.what;
    }
}

TEST_F(EvdevMiddleButtonTest, only_event_nodes_of_pointers_are_opened_and_never_a_keyboard)
{
    for (auto const& device : { mouse, pointing_stick, touchpad, keyboard, keyboard_with_pointer, old_mouse_node })
        plug(device);
    auto nodes = pointer_device_nodes();
    ASSERT_TRUE(nodes.ok()) << nodes.error().message;
    std::ranges::sort(*nodes);
    EXPECT_EQ(*nodes, (std::vector<std::string> { mouse.devnode(), pointing_stick.devnode(), touchpad.devnode() }));

    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    EvdevMiddleButton middle(opener.opener());
    auto watch = middle.watch(std::move(sender));
    ASSERT_TRUE(watch.ok()) << watch.error().message;
    auto asked = opener.asked();
    std::ranges::sort(asked);
    EXPECT_EQ(asked, *nodes);

    // Each pointer's clicks are heard.
    for (auto const& device : { mouse, pointing_stick, touchpad }) {
        write(device, middle_click);
        EXPECT_EQ(shown(receive(receiver, 2)), shown({ press, release })) << device.devnode();
    }
}

TEST_F(EvdevMiddleButtonTest, a_device_plugged_later_is_heard_and_one_unplugged_mid_click_sends_no_release)
{
    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    EvdevMiddleButton middle(opener.opener());
    auto watch = middle.watch(std::move(sender));
    ASSERT_TRUE(watch.ok()) << watch.error().message;

    plug(keyboard);
    plug(mouse);
    write(mouse, middle_down);
    EXPECT_EQ(shown(receive(receiver, 1)), shown({ press }));
    unplug(mouse);

    // The watch goes on: the next device's click comes next, with no release of the first between.
    plug(second_mouse);
    write(second_mouse, middle_click);
    EXPECT_EQ(shown(receive(receiver, 2)), shown({ press, release }));
    EXPECT_EQ(opener.asked(), (std::vector<std::string> { mouse.devnode(), second_mouse.devnode() }));

    // The channel ends with the registration: the thread has let go of its sender.
    watch->reset();
    EXPECT_EQ(receiver.recv_blocking_for(10s), std::nullopt);
    EXPECT_TRUE(receiver.is_ended());
}

TEST_F(EvdevMiddleButtonTest, without_access_to_the_pointers_the_watch_fails_and_the_permission_reads_denied)
{
    // No pointer yet: nothing to be refused by, which is not a refusal.
    plug(keyboard);
    EXPECT_EQ(input_access(opener.opener()).state, InputAccessState::NoPointerDevice);
    InputGroupPermissions permissions(opener.opener());
    auto const no_device = permissions.accessibility_note();
    EXPECT_NE(no_device.find("No mouse, touchpad or pointing stick is plugged in yet"), std::string::npos) << no_device;

    plug(mouse);
    plug(second_mouse);
    EXPECT_EQ(input_access(opener.opener()), (InputAccess { InputAccessState::Granted, {} }));
    EXPECT_EQ(permissions.accessibility_note(), "");

    opener.refuse(mouse.devnode(), EACCES);
    EXPECT_EQ(input_access(opener.opener()).state, InputAccessState::Granted) << "one readable pointer is enough";
    {
        // The readable one is watched.
        auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
        auto watch = EvdevMiddleButton(opener.opener()).watch(std::move(sender));
        ASSERT_TRUE(watch.ok()) << watch.error().message;
        write(second_mouse, middle_click);
        EXPECT_EQ(shown(receive(receiver, 2)), shown({ press, release }));
    }

    opener.refuse(second_mouse.devnode(), EACCES);
    auto const access = input_access(opener.opener());
    EXPECT_EQ(access.state, InputAccessState::Denied);
    EXPECT_NE(access.reason.find("input group"), std::string::npos) << access.reason;
    EXPECT_NE(access.reason.find("/dev/input/event"), std::string::npos) << access.reason;
    // The window shows the one command for this account; asking again runs nothing and only looks.
    EXPECT_EQ(permissions.accessibility_note(), input_group_instructions(current_user_name()));
    EXPECT_FALSE(permissions.accessibility_request());

    auto [sender, receiver] = zo::runtime::channel<ButtonEvent>();
    auto watch = EvdevMiddleButton(opener.opener()).watch(std::move(sender));
    ASSERT_FALSE(watch.ok());
    EXPECT_NE(watch.error().message.find("input group"), std::string::npos) << watch.error().message;
    EXPECT_TRUE(receiver.is_ended()) << "a refused watch keeps no sender";
}

TEST(InputGroupCommand, names_the_account_and_quotes_only_what_the_shell_would_read_otherwise)
{
    struct {
        std::string_view user;
        std::string_view command;
    } const cases[] = {
        { "alice", "sudo usermod -aG input alice" },
        { "j.doe-2_x", "sudo usermod -aG input j.doe-2_x" },
        { "o'brien", "sudo usermod -aG input 'o'\\''brien'" },
        { "a b", "sudo usermod -aG input 'a b'" },
        { "$(reboot)", "sudo usermod -aG input '$(reboot)'" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(input_group_command(c.user), c.command) << c.user;
    auto const shown = input_group_instructions("alice");
    EXPECT_NE(shown.find("sudo usermod -aG input alice"), std::string::npos) << shown;
    EXPECT_NE(shown.find("next login"), std::string::npos) << shown;
}
