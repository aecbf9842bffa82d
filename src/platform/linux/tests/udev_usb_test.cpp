// The Linux USB facility against devices described to umockdev: its preloaded library shows libudev
// the test bed's sysfs in place of the machine's and hands udev monitors the announcements the tests
// make. The executable runs under umockdev-wrapper.

#include <platform/linux/input_permission.hpp>
#include <platform/linux/udev_usb.hpp>

#include <ar_drivers/device_table.hpp>

#include <umockdev.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace zelo_orbyx::platform;
using namespace zelo_orbyx::platform::linux_common;
using namespace std::chrono_literals;
using zelo_orbyx::models::UsbDeviceInfo;

namespace {

// A USB device as the kernel shows it in sysfs: its ids as the attributes' text, an attribute left out
// when it has none.
struct DeviceText {
    std::string devpath;
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> name;

    std::string syspath() const { return "/sys" + devpath; }
    std::string interface_devpath() const { return fmt::format("{}/{}:1.0", devpath, devpath.substr(devpath.rfind('/') + 1)); }
};

// One of each family of glasses the hub drives, glasses newer than the hub, and a keyboard. The
// kernel writes ids in lower case.
DeviceText const air { "/devices/pci0000:00/0000:00:14.0/usb3/3-1", "3318", "0424", "XREAL Air" };
DeviceText const one { "/devices/pci0000:00/0000:00:14.0/usb3/3-2", "3318", "0435", "XREAL One" };
DeviceText const newer { "/devices/pci0000:00/0000:00:14.0/usb3/3-3", "3318", "043a", "XREAL Next" };
DeviceText const light { "/devices/pci0000:00/0000:00:14.0/usb1/1-4", "0486", "573c", std::nullopt };
DeviceText const light_other_ids { "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2", "05a9", "0680", "Glasses" };
DeviceText const keyboard { "/devices/pci0000:00/0000:00:14.0/usb1/1-2", "046d", "c31c", "USB Keyboard" };

std::string umockdev_description(DeviceText const& device)
{
    auto text = fmt::format("P: {}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n", device.devpath);
    if (device.vendor)
        text += fmt::format("A: idVendor={}\n", *device.vendor);
    if (device.product)
        text += fmt::format("A: idProduct={}\n", *device.product);
    if (device.name)
        text += fmt::format("A: product={}\n", *device.name);
    // Every device has at least one interface, listed in the same subsystem, without ids.
    text += fmt::format("\nP: {}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=03\n", device.interface_devpath());
    return text;
}

// What the facility should say about the device.
UsbDeviceInfo info_of(DeviceText const& device)
{
    auto const id = [](std::string const& text) { return static_cast<uint16_t>(std::stoul(text, nullptr, 16)); };
    return { .registry_id = usb_registry_id(device.devpath), .vendor_id = id(*device.vendor), .product_id = id(*device.product), .product_string = device.name };
}

std::vector<UsbDeviceInfo> by_id(std::vector<UsbDeviceInfo> devices)
{
    std::sort(devices.begin(), devices.end(), [](auto const& a, auto const& b) { return a.registry_id < b.registry_id; });
    return devices;
}

std::string event_text(UsbEvent const& event)
{
    if (auto const* attached = std::get_if<UsbAttached>(&event)) {
        auto const& device = attached->device;
        return fmt::format("attached {} {:04x}:{:04x} {}", device.id_text(), device.vendor_id, device.product_id,
            device.product_string ? "\"" + *device.product_string + "\"" : "without a product string");
    }
    if (auto const* detached = std::get_if<UsbDetached>(&event))
        return fmt::format("detached {}", zelo_orbyx::models::device_id_text(detached->registry_id));
    return "watch ended";
}

std::string attached(DeviceText const& device) { return event_text(UsbAttached { info_of(device) }); }
std::string detached(DeviceText const& device) { return event_text(UsbDetached { usb_registry_id(device.devpath) }); }

// Keeps what a watch reports, from the watch's thread.
class Recorder {
public:
    std::function<void(UsbEvent)> handler()
    {
        return [this](UsbEvent event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event_text(event));
            m_changed.notify_all();
        };
    }

    // The events so far, once there are `count` of them or once it is plain that the rest are not
    // coming.
    std::vector<std::string> wait_for(size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_events.size() >= count; });
        return m_events;
    }

    std::vector<std::string> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

class UdevUsbTest : public testing::Test {
protected:
    void SetUp() override
    {
        char const* preload = std::getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::string_view(preload).find("umockdev-preload") != std::string_view::npos)
            << "run this test under umockdev-wrapper, or it sees the machine's own devices";
        m_testbed = umockdev_testbed_new();
        auto made = UdevUsb::create();
        ASSERT_TRUE(made.ok()) << made.error().message;
        usb = *made;
    }

    void TearDown() override
    {
        if (m_testbed)
            g_object_unref(m_testbed);
    }

    // Puts the device and its interface into sysfs; umockdev announces each as udev does once its rules
    // have run, the device first.
    void plug(DeviceText const& device)
    {
        GError* error = nullptr;
        bool const added = umockdev_testbed_add_from_string(m_testbed, umockdev_description(device).c_str(), &error);
        EXPECT_TRUE(added) << (error ? error->message : "");
        if (error)
            g_error_free(error);
    }

    // As the kernel unplugs: the attributes are gone by the time the interface's and then the device's
    // removal are announced.
    void unplug(DeviceText const& device)
    {
        auto const sys = std::filesystem::path(std::unique_ptr<char, decltype(&g_free)>(umockdev_testbed_get_sys_dir(m_testbed), g_free).get());
        for (auto const* attribute : { "idVendor", "idProduct", "product" })
            std::filesystem::remove(sys / device.devpath.substr(1) / attribute);
        umockdev_testbed_uevent(m_testbed, ("/sys" + device.interface_devpath()).c_str(), "remove");
        umockdev_testbed_uevent(m_testbed, device.syspath().c_str(), "remove");
        umockdev_testbed_remove_device(m_testbed, device.syspath().c_str());
    }

    std::vector<UsbDeviceInfo> listed()
    {
        auto devices = usb->list_devices();
        EXPECT_TRUE(devices.ok()) << devices.error().message;
        return devices ? by_id(std::move(*devices)) : std::vector<UsbDeviceInfo> {};
    }

    std::shared_ptr<UdevUsb> usb;

private:
    UMockdevTestbed* m_testbed { nullptr };
};

}

TEST(UsbRegistryId, is_the_fnv1a_hash_of_the_device_path_and_tells_neighbouring_ports_apart)
{
    EXPECT_EQ(usb_registry_id(""), 0xcbf29ce484222325u);
    EXPECT_EQ(usb_registry_id("a"), 0xaf63dc4c8601ec8cu);
    EXPECT_EQ(usb_registry_id("foobar"), 0x85944171f73967e8u);

    std::string_view const paths[] = {
        "/devices/pci0000:00/0000:00:14.0/usb1/1-1",
        "/devices/pci0000:00/0000:00:14.0/usb1/1-2",
        "/devices/pci0000:00/0000:00:14.0/usb2/2-1",
        "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.1",
        "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2",
        "/devices/pci0000:00/0000:00:14.0/usb1/1-11",
        "/devices/pci0000:00/0000:00:14.0/usb1",
    };
    std::set<uint64_t> ids;
    for (auto const path : paths) {
        EXPECT_NE(usb_registry_id(path), 0u) << path;
        EXPECT_TRUE(ids.insert(usb_registry_id(path)).second) << path << " has the id of another port";
    }
}

TEST(ParseUsbId, takes_one_to_four_hex_digits_in_either_case_and_nothing_else)
{
    struct {
        std::string_view text;
        std::optional<uint16_t> id;
    } const cases[] = {
        { "3318", 0x3318 },
        { "573c", 0x573c },
        { "573C", 0x573c },
        { "0424", 0x0424 },
        { "1", 0x0001 },
        { "ffff", 0xffff },
        { "", std::nullopt },
        { "13318", std::nullopt },
        { "00424", std::nullopt },
        { "0x42", std::nullopt },
        { "-1", std::nullopt },
        { "+1", std::nullopt },
        { " 424", std::nullopt },
        { "424 ", std::nullopt },
        { "42g4", std::nullopt },
        { "vendor", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_usb_id(c.text), c.id) << "\"" << c.text << "\"";
}

TEST_F(UdevUsbTest, listing_gives_every_device_with_its_ids_and_product_string_but_no_interfaces_and_no_device_without_readable_ids)
{
    // The facility lists every maker's devices; the glasses service picks the glasses, and the
    // unrecognised devices of glasses makers, by their ids.
    using ar_drivers::ArDeviceType;
    using Kind = ar_drivers::Recognition::Kind;
    struct {
        DeviceText device;
        ar_drivers::Recognition recognition;
    } const plugged[] = {
        { air, { Kind::Glasses, ArDeviceType::Xreal } },
        { one, { Kind::Glasses, ArDeviceType::Xreal } },
        { light, { Kind::Glasses, ArDeviceType::Nreal } },
        { light_other_ids, { Kind::Glasses, ArDeviceType::Nreal } },
        { newer, { Kind::UnknownProductOfMaker, ArDeviceType::Xreal } },
        { keyboard, {} },
    };
    DeviceText const unreadable[] = {
        { "/devices/pci0000:00/0000:00:14.0/usb1/1-6", std::nullopt, "0424", "No vendor" },
        { "/devices/pci0000:00/0000:00:14.0/usb1/1-7", "3318", std::nullopt, "No product" },
        { "/devices/pci0000:00/0000:00:14.0/usb1/1-8", "3318", "04z4", "Not hex" },
        { "/devices/pci0000:00/0000:00:14.0/usb1/1-9", "13318", "0424", "Too long" },
    };
    for (auto const& entry : plugged)
        plug(entry.device);
    for (auto const& device : unreadable)
        plug(device);

    std::vector<UsbDeviceInfo> expected;
    for (auto const& entry : plugged)
        expected.push_back(info_of(entry.device));
    auto const devices = listed();
    EXPECT_EQ(devices, by_id(expected));

    for (auto const& entry : plugged) {
        auto const found = std::find(devices.begin(), devices.end(), info_of(entry.device));
        ASSERT_NE(found, devices.end()) << entry.device.devpath;
        EXPECT_EQ(ar_drivers::DeviceTable().recognise(found->product_id, found->vendor_id), entry.recognition) << entry.device.devpath;
    }
}

TEST_F(UdevUsbTest, watch_reports_changes_after_it_started_with_the_id_the_listing_gave_and_the_listing_follows)
{
    // Plugged and announced before the watch: the watch must not report it again.
    plug(keyboard);
    Recorder recorder;
    auto watch = usb->watch(recorder.handler());
    ASSERT_TRUE(watch.ok()) << watch.error().message;

    plug(air);
    EXPECT_EQ(recorder.wait_for(1), std::vector<std::string> { attached(air) });
    EXPECT_EQ(listed(), by_id({ info_of(air), info_of(keyboard) }));

    // The removal carries no attributes: only the path ties it to the device the listing gave.
    unplug(air);
    unplug(keyboard);
    EXPECT_EQ(recorder.wait_for(3), (std::vector<std::string> { attached(air), detached(air), detached(keyboard) }));
    EXPECT_EQ(listed(), std::vector<UsbDeviceInfo> {});
}

TEST_F(UdevUsbTest, each_watch_hears_every_change_until_its_registration_goes_even_after_the_facility)
{
    Recorder first;
    Recorder second;
    auto first_watch = usb->watch(first.handler());
    auto second_watch = usb->watch(second.handler());
    ASSERT_TRUE(first_watch.ok() && second_watch.ok());
    // A watch keeps its own hold on udev.
    usb.reset();

    plug(air);
    EXPECT_EQ(first.wait_for(1), std::vector<std::string> { attached(air) });
    EXPECT_EQ(second.wait_for(1), std::vector<std::string> { attached(air) });

    first_watch->reset();
    unplug(air);
    EXPECT_EQ(second.wait_for(2), (std::vector<std::string> { attached(air), detached(air) }));
    EXPECT_EQ(first.events(), std::vector<std::string> { attached(air) });
}

// Waiting for the watch's thread from that thread would throw or hang: the handler's own drop must only
// stop it, and the watch must still be freed once the thread is done.
TEST_F(UdevUsbTest, a_handler_that_drops_its_own_registration_is_called_no_more_and_its_watch_is_freed)
{
    std::mutex mutex;
    std::vector<std::string> seen;
    Registration own;
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> const watch_state = alive;
    auto made = usb->watch([&, alive = std::move(alive)](UsbEvent event) {
        std::lock_guard lock(mutex);
        seen.push_back(event_text(event));
        own.reset();
    });
    ASSERT_TRUE(made.ok()) << made.error().message;
    {
        std::lock_guard lock(mutex);
        own = std::move(*made);
    }
    Recorder witness;
    auto witness_watch = usb->watch(witness.handler());
    ASSERT_TRUE(witness_watch.ok());

    plug(air);
    plug(one);
    EXPECT_EQ(witness.wait_for(2), (std::vector<std::string> { attached(air), attached(one) }));
    for (int i = 0; i < 1000 && !watch_state.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(watch_state.expired()) << "the watch outlived its thread";
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, std::vector<std::string> { attached(air) });
}

// The monitor is made on the watch's own thread: its failure must still come back from the call, and
// the thread must be gone with it.
TEST_F(UdevUsbTest, a_watch_whose_monitor_cannot_be_made_fails_naming_the_back_end)
{
    int const lowest_free = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Room for the watch's stop signal and none for the monitor's socket.
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto watch = usb->watch([](UsbEvent) { });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_FALSE(watch.ok());
    EXPECT_TRUE(watch.error().message.starts_with("linux: cannot make a udev monitor")) << watch.error().message;
}

namespace {

// XREAL glasses' HID interface with its hidraw node, beside a keyboard's.
std::string hidraw_description(std::string_view usb, std::string_view vendor, int number)
{
    auto const interface = fmt::format("{}/{}:1.{}", usb, usb.substr(usb.rfind('/') + 1), number);
    auto const hid = fmt::format("{}/0003:{}:0424.000{}", interface, vendor, number);
    return fmt::format("P: {}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor={}\nA: idProduct=0424\n\n"
                       "P: {}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=0{}\n\n"
                       "P: {}\nE: SUBSYSTEM=hid\n\n"
                       "P: {}/hidraw/hidraw{}\nN: hidraw{}\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/hidraw{}\n",
        usb, vendor, interface, number, hid, hid, number, number, number);
}

}

TEST(GlassesSensorNote, names_the_glasses_node_that_is_refused_and_says_nothing_when_it_opens_or_there_is_none)
{
    char const* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && std::string_view(preload).find("umockdev-preload") != std::string_view::npos);
    UMockdevTestbed* testbed = umockdev_testbed_new();
    std::vector<std::string> asked;
    auto const refusing = [&](std::string const& node) {
        asked.push_back(node);
        return -EACCES;
    };
    auto const opening = [](std::string const&) { return ::dup(0); };
    EXPECT_EQ(glasses_sensor_note(refusing), "");

    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, hidraw_description("/devices/pci0000:00/0000:00:14.0/usb1/1-2", "046d", 1).c_str(), &error));
    EXPECT_EQ(glasses_sensor_note(refusing), "");
    EXPECT_TRUE(asked.empty()) << "a keyboard's node was tried: " << asked.front();

    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, hidraw_description("/devices/pci0000:00/0000:00:14.0/usb3/3-1", "3318", 3).c_str(), &error));
    auto const note = glasses_sensor_note(refusing);
    EXPECT_NE(note.find("The glasses' motion sensor (/dev/hidraw3) cannot be read"), std::string::npos) << note;
    EXPECT_NE(note.find("70-zelo-orbyx.rules"), std::string::npos) << note;
    EXPECT_EQ(asked, std::vector<std::string> { "/dev/hidraw3" });
    EXPECT_EQ(glasses_sensor_note(opening), "");
    g_object_unref(testbed);
}
