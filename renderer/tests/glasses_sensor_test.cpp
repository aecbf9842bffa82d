// The glasses' sensor as the renderer reads it, from glasses described to umockdev: its preloaded
// library shows libudev the test bed's sysfs and serves the hidraw nodes, whose other ends the test
// reads the commands from and writes the reports into. The executable runs under umockdev-wrapper.

#include <scene/scene.hpp>
#include <sensor/protocol.hpp>
#include <sensor/sensors.hpp>

#include <umockdev.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <numbers>
#include <optional>
#include <ranges>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace zo::renderer::sensor {
namespace {

using namespace std::chrono_literals;

constexpr double degree = std::numbers::pi / 180;

bool eventually(std::function<bool()> const& check, std::chrono::steady_clock::duration within = 10s)
{
    auto const deadline = std::chrono::steady_clock::now() + within;
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// XREAL Air glasses on USB: the device, three of its HID interfaces and their hidraw nodes.
struct Glasses {
    std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb3/3-1";
    std::string product = "0424";
    int sensor_interface = 3;
    std::vector<int> interfaces { 0, 3, 4 };
    // The kernel numbers the nodes afresh when glasses come back.
    int first_node = 10;

    std::string node(int interface) const { return fmt::format("/dev/hidraw{}", interface + first_node); }

    std::string interface_path(int interface) const { return fmt::format("{}/3-1:1.{}", devpath, interface); }
    std::string hid_path(int interface) const { return fmt::format("{}/0003:3318:{}.000{}", interface_path(interface), product, interface); }
    std::string hidraw_path(int interface) const { return fmt::format("{}/hidraw/hidraw{}", hid_path(interface), interface + first_node); }

    // Parents before children.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> all { devpath };
        for (int interface : interfaces)
            all.insert(all.end(), { interface_path(interface), hid_path(interface), hidraw_path(interface) });
        return all;
    }

    std::string description() const
    {
        auto text = fmt::format("P: {}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=3318\nA: idProduct={}\nA: serial=XR0001\n\n", devpath, product);
        for (int interface : interfaces) {
            text += fmt::format("P: {}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0{}\n\n", interface_path(interface), interface);
            text += fmt::format("P: {}\nE: SUBSYSTEM=hid\n\n", hid_path(interface));
            text += fmt::format("P: {}\nN: hidraw{}\nE: SUBSYSTEM=hidraw\nE: DEVNAME={}\nA: dev=243:{}\n\n", hidraw_path(interface), interface + first_node,
                node(interface), interface + first_node);
        }
        return text;
    }
};

class GlassesSensorTest : public testing::Test {
protected:
    void SetUp() override
    {
        char const* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::string_view(preload).find("umockdev-preload") != std::string_view::npos)
            << "run this test under umockdev-wrapper, or it reads the machine's own devices";
        m_testbed = umockdev_testbed_new();
        char pattern[] = "/tmp/zo_glasses_sensor_XXXXXX";
        m_folder = ::mkdtemp(pattern);
    }

    void TearDown() override
    {
        if (m_testbed)
            g_object_unref(m_testbed);
        std::filesystem::remove_all(m_folder);
    }

    void plug(Glasses const& glasses)
    {
        GError* error = nullptr;
        bool const added = umockdev_testbed_add_from_string(m_testbed, glasses.description().c_str(), &error);
        ASSERT_TRUE(added) << (error ? error->message : "");
        for (int interface : glasses.interfaces)
            ASSERT_GE(node_fd(glasses.node(interface)), 0) << glasses.node(interface);
    }

    // Deepest first, as the kernel takes them away.
    void unplug(Glasses const& glasses)
    {
        for (auto const& path : glasses.paths() | std::views::reverse)
            umockdev_testbed_remove_device(m_testbed, ("/sys" + path).c_str());
    }

    int node_fd(std::string const& node) { return umockdev_testbed_get_dev_fd(m_testbed, node.c_str()); }

    // The next command the renderer wrote to the node, or nothing within a few seconds. The nodes
    // are terminals (raw, as umockdev makes them) whose test side reads as hung up until the
    // renderer opens its side.
    std::optional<Report> command(std::string const& node)
    {
        int const fd = node_fd(node);
        if (fd < 0)
            return std::nullopt;
        Report report {};
        std::size_t filled = 0;
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        while (filled < report.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd watch { fd, POLLIN, 0 };
            if (::poll(&watch, 1, 100) <= 0)
                continue;
            ssize_t const size = ::read(fd, report.data() + filled, report.size() - filled);
            if (size <= 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            filled += static_cast<std::size_t>(size);
        }
        if (filled < report.size())
            return std::nullopt;
        return report;
    }

    void send(std::string const& node, Report const& report)
    {
        int const fd = node_fd(node);
        ASSERT_GE(fd, 0) << node;
        std::size_t written = 0;
        while (written < report.size()) {
            ssize_t const size = ::write(fd, report.data() + written, report.size() - written);
            ASSERT_GT(size, 0) << node << ": " << std::strerror(errno);
            written += static_cast<std::size_t>(size);
        }
    }

    // What the renderer says to glasses that come: the stream stopped, the static id asked for,
    // the stream started; the test answers the id.
    void expect_greeting(Glasses const& glasses)
    {
        std::string const node = glasses.node(glasses.sensor_interface);
        auto const stop = command(node);
        ASSERT_TRUE(stop) << "no command on " << node;
        uint8_t const off[] = { 0 };
        EXPECT_EQ(*stop, *sensor_command(sensor_id::stream, off));
        auto const ask = command(node);
        ASSERT_TRUE(ask);
        EXPECT_EQ((*ask)[7], sensor_id::static_id);
        Report reply {};
        reply[0] = 0xAA;
        reply[5] = 7;
        reply[7] = sensor_id::static_id;
        reply[8] = 0x78;
        reply[9] = 0x56;
        reply[10] = 0x34;
        reply[11] = 0x12;
        send(node, reply);
        auto const start = command(node);
        ASSERT_TRUE(start);
        // The start of the stream as the glasses know it: 0xAA, CRC-32 0x4221D1C5 little-endian,
        // length 4, id 0x19, payload 1.
        Report expected {};
        uint8_t const bytes[] = { 0xAA, 0xC5, 0xD1, 0x21, 0x42, 0x04, 0x00, 0x19, 0x01 };
        std::copy(std::begin(bytes), std::end(bytes), expected.begin());
        EXPECT_EQ(*start, expected);
    }

    // A second of readings at 1 kHz turning at `rate` degrees a second about the display's up,
    // timed by the device's clock from `from`.
    void stream(Glasses const& glasses, double rate, uint64_t& clock, int readings = 1000)
    {
        for (int i = 0; i < readings; ++i) {
            clock += 1'000'000;
            send(glasses.node(glasses.sensor_interface), encode_sensor_report({ clock, 31, { 0, rate * degree, 0 }, { 0, 1, 0 } }));
        }
    }

    std::filesystem::path bias_file() const { return m_folder / "head_tracking.json"; }
    std::filesystem::path note_file() const { return m_folder / "display_mode.json"; }

    std::string note() const
    {
        std::ifstream file(note_file());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    UMockdevTestbed* m_testbed { nullptr };
    std::filesystem::path m_folder;
};

double yaw_now(MotionSensor& sensor)
{
    auto const pose = sensor.pose_at(std::chrono::steady_clock::now());
    return pose ? view_of(pose->orientation).yaw / degree : std::nan("");
}

TEST_F(GlassesSensorTest, the_sensor_interface_is_found_started_and_a_replayed_turn_turns_the_view)
{
    Glasses const air;
    plug(air);
    auto sensor = open_glasses_sensor("13080", bias_file(), note_file());
    ASSERT_TRUE(sensor) << sensor.error().message;
    expect_greeting(air);
    uint64_t clock = 5'000'000'000;
    stream(air, 0, clock);
    ASSERT_TRUE(eventually([&] { return (*sensor)->pose_at(std::chrono::steady_clock::now()).has_value(); }));
    EXPECT_TRUE(eventually([&] { return !(*sensor)->pose_at(std::chrono::steady_clock::now())->calibrating; }));
    // A quarter turn to the right at 90 degrees a second, then stillness.
    stream(air, -90, clock);
    stream(air, 0, clock, 300);
    EXPECT_TRUE(eventually([&] { return std::abs(yaw_now(**sensor) - 90) < 1; })) << yaw_now(**sensor);

    // The glasses' button asks for the wall to be centred.
    EXPECT_EQ((*sensor)->recenter_presses(), 0u);
    uint8_t const key[] = { 1 };
    send(air.node(4), *controller_command(controller_id::button_event, key));
    EXPECT_TRUE(eventually([&] { return (*sensor)->recenter_presses() == 1; }));
    // The learned bias is kept for the glasses' static id.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(bias_file()); }));
}

TEST_F(GlassesSensorTest, the_air_2_ultra_streams_from_its_interface_2)
{
    Glasses ultra;
    ultra.product = "0426";
    ultra.sensor_interface = 2;
    ultra.interfaces = { 0, 2, 3 };
    plug(ultra);
    auto sensor = open_glasses_sensor("13080", bias_file(), note_file());
    ASSERT_TRUE(sensor) << sensor.error().message;
    expect_greeting(ultra);
    uint64_t clock = 1'000'000'000;
    stream(ultra, 0, clock, 600);
    stream(ultra, 45, clock, 1000);
    EXPECT_TRUE(eventually([&] { return std::abs(yaw_now(**sensor) + 45) < 1; })) << yaw_now(**sensor);
}

TEST_F(GlassesSensorTest, glasses_of_the_vendor_whose_sensor_is_not_read_yet_are_left_alone)
{
    Glasses one;
    one.product = "0435";
    plug(one);
    auto sensor = open_glasses_sensor("13080", bias_file(), note_file());
    ASSERT_TRUE(sensor) << sensor.error().message;
    // A second for the sensor's thread to look; whatever it wrote would wait on the node.
    std::this_thread::sleep_for(1s);
    int const fd = node_fd(one.node(3));
    Report report {};
    EXPECT_LE(::read(fd, report.data(), report.size()), 0) << "a command went to glasses of another family";
    EXPECT_FALSE((*sensor)->pose_at(std::chrono::steady_clock::now()));
}

TEST_F(GlassesSensorTest, glasses_that_go_leave_no_pose_and_tracking_comes_back_with_them)
{
    Glasses const air;
    plug(air);
    auto sensor = open_glasses_sensor("13080", bias_file(), note_file());
    ASSERT_TRUE(sensor) << sensor.error().message;
    expect_greeting(air);
    uint64_t clock = 1'000'000'000;
    stream(air, 0, clock, 200);
    ASSERT_TRUE(eventually([&] { return (*sensor)->pose_at(std::chrono::steady_clock::now()).has_value(); }));

    unplug(air);
    EXPECT_TRUE(eventually([&] { return !(*sensor)->pose_at(std::chrono::steady_clock::now()).has_value(); }));

    Glasses back = air;
    back.first_node = 20;
    plug(back);
    expect_greeting(back);
    stream(back, 0, clock, 200);
    stream(back, 30, clock, 500);
    EXPECT_TRUE(eventually([&] { return std::abs(yaw_now(**sensor) + 15) < 1; })) << yaw_now(**sensor);
}

TEST_F(GlassesSensorTest, side_by_side_notes_the_display_mode_first_and_puts_it_back_also_after_a_kill)
{
    Glasses const air;
    std::string const controller = air.node(4);
    uint8_t const side_by_side[] = { display_mode::side_by_side_60 };
    uint8_t const mirrored[] = { display_mode::mirrored_60 };
    uint8_t const answer[] = { 0x00, display_mode::mirrored_60 };
    plug(air);
    {
        auto sensor = open_glasses_sensor("13080", bias_file(), note_file());
        ASSERT_TRUE(sensor) << sensor.error().message;
        (*sensor)->set_side_by_side(true);
        expect_greeting(air);
        auto const ask = command(controller);
        ASSERT_TRUE(ask);
        EXPECT_EQ(*ask, *controller_command(controller_id::display_mode_read));
        send(controller, *controller_command(controller_id::display_mode_read, answer));
        auto const set = command(controller);
        ASSERT_TRUE(set);
        EXPECT_EQ(*set, *controller_command(controller_id::display_mode_set, side_by_side));
        EXPECT_EQ(note(), "{\"mode\":1}\n");

        // Turned off in the settings: back to the noted mode, and the note goes.
        (*sensor)->set_side_by_side(false);
        auto const back = command(controller);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *controller_command(controller_id::display_mode_set, mirrored));
        EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(note_file()); }));

        // On again; the renderer's end puts the mode back too.
        (*sensor)->set_side_by_side(true);
        ASSERT_TRUE(command(controller));
        send(controller, *controller_command(controller_id::display_mode_read, answer));
        ASSERT_TRUE(command(controller));
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(note_file()); }));
    }
    EXPECT_FALSE(std::filesystem::exists(note_file()));

    // A renderer that was killed in side-by-side left its note: the next start puts the mode back.
    std::ofstream(note_file()) << "{\"mode\":1}\n";
    auto sensor = open_glasses_sensor("13080", bias_file(), note_file());
    ASSERT_TRUE(sensor);
    expect_greeting(air);
    auto const restored = command(controller);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, *controller_command(controller_id::display_mode_set, mirrored));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(note_file()); }));
}

TEST(GlassesSensor, glasses_whose_sensor_is_not_read_yet_say_so_in_one_line)
{
    struct Case {
        char const* ar_device;
        char const* says;
    } const cases[] = {
        { "1256", "the sensor of these glasses (vendor 0x04e8) is not read yet" },
        { "13525", "(vendor 0x34d5) is not read yet" },
        { "glasses", "\"glasses\" is no vendor id" },
        { "70000", "\"70000\" is no vendor id" },
    };
    for (auto const& c : cases) {
        auto const sensor = open_glasses_sensor(c.ar_device, "unused.json", "unused_note.json");
        ASSERT_FALSE(sensor) << c.ar_device;
        EXPECT_NE(sensor.error().message.find(c.says), std::string::npos) << sensor.error().message;
        EXPECT_NE(sensor.error().message.find("without head tracking"), std::string::npos) << sensor.error().message;
    }
}

}
}
