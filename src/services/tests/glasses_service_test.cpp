#include <services/glasses_service.hpp>

#include <platform/sim/sim_machine.hpp>
#include <runtime/manual_executor.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace zelo_orbyx;
using namespace std::chrono_literals;
using models::UsbDeviceInfo;
using services::DeviceList;
using zo::log::Level;

namespace {

constexpr auto patience = 5s;

UsbDeviceInfo const air { .registry_id = 4294968306, .vendor_id = 0x3318, .product_id = 0x0424, .product_string = "XREAL Air" };
UsbDeviceInfo const light { .registry_id = 4294968400, .vendor_id = 0x0486, .product_id = 0x573C, .product_string = std::nullopt };
UsbDeviceInfo const keyboard { .registry_id = 4294968500, .vendor_id = 0x05AC, .product_id = 0x0250, .product_string = "Keyboard" };

std::vector<std::string> ids(DeviceList const& list)
{
    std::vector<std::string> result;
    for (auto const& device : list)
        result.push_back(device.id);
    return result;
}

bool eventually(std::function<bool()> const& done)
{
    auto const deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Glasses : testing::Test {
    zo::log::ScopedCapture logs;
    zo::runtime::ManualExecutor ui;
    zo::runtime::BackgroundRuntime background { 2 };
    std::shared_ptr<platform::sim::SimMachine> machine = platform::sim::SimMachine::create(ui);
    std::optional<services::GlassesService> service { std::in_place, machine, background };

    std::pair<services::DeviceListSender, zo::runtime::Receiver<DeviceList>> listener = zo::runtime::channel<DeviceList>();

    void install() { service->set_listener(listener.first); }
    std::optional<DeviceList> next() { return listener.second.recv_blocking_for(patience); }

    ~Glasses() override
    {
        service.reset();
        background.stop();
    }
};

}

TEST_F(Glasses, two_glasses_at_set_listener_give_a_list_of_one_then_a_list_of_two)
{
    ASSERT_TRUE(machine->plug_usb(air).ok());
    ASSERT_TRUE(machine->plug_usb(keyboard).ok());
    ASSERT_TRUE(machine->plug_usb(light).ok());
    install();

    auto first = listener.second.try_recv();
    auto second = listener.second.try_recv();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(ids(*first), std::vector<std::string> { "DeviceId(4294968306)" });
    ASSERT_EQ(second->size(), 2u);
    EXPECT_EQ((*second)[0].name, "Xreal (#1060)");
    EXPECT_EQ((*second)[1].name, "Nreal (#22332)");
    EXPECT_EQ((*second)[1].model, ar_drivers::ArDeviceType::Nreal);
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_EQ(service->get_connected_devices(), *second);

    EXPECT_EQ(logs.messages(Level::Info),
        (std::vector<std::string> { "Found initial Device: Some(\"XREAL Air\")", "Found initial Device: None", "Initial devices found: 2",
            "Starting USB hotplug watcher..., Watching: false" }));
    EXPECT_TRUE(service->watching());
    EXPECT_EQ(machine->usb_watch_count(), 1u);
}

TEST_F(Glasses, without_glasses_nothing_is_sent_and_the_count_is_zero)
{
    ASSERT_TRUE(machine->plug_usb(keyboard).ok());
    install();
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_TRUE(service->get_connected_devices().empty());
    EXPECT_TRUE(logs.contains(Level::Info, "Initial devices found: 0"));
}

TEST_F(Glasses, hot_plug_sends_the_whole_list_for_supported_devices_only)
{
    install();
    ASSERT_TRUE(machine->plug_usb(keyboard).ok());
    ASSERT_TRUE(machine->plug_usb(air).ok());
    auto plugged = next();
    ASSERT_TRUE(plugged);
    EXPECT_EQ(ids(*plugged), std::vector<std::string> { "DeviceId(4294968306)" });

    // Events are handled in order, so the next list comes from the glasses, not the keyboard.
    ASSERT_TRUE(machine->unplug_usb(keyboard.registry_id).ok());
    ASSERT_TRUE(machine->plug_usb(light).ok());
    auto both = next();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);

    ASSERT_TRUE(machine->unplug_usb(air.registry_id).ok());
    auto left = next();
    ASSERT_TRUE(left);
    EXPECT_EQ(ids(*left), std::vector<std::string> { "DeviceId(4294968400)" });
    EXPECT_FALSE(listener.second.try_recv().has_value());

    EXPECT_EQ(logs.count("Device Connected (ID: DeviceId(4294968306))"), 1u);
    EXPECT_EQ(logs.count("Device Connected (ID: DeviceId(4294968400))"), 1u);
    EXPECT_EQ(logs.count("ArDevice Disconnected: DeviceId(4294968306)"), 1u);
    for (auto const& message : logs.messages())
        EXPECT_EQ(message.find("4294968500"), std::string::npos) << message;
}

TEST_F(Glasses, a_second_listener_replaces_the_first_without_a_second_watcher)
{
    install();
    auto [second, second_receiver] = zo::runtime::channel<DeviceList>();
    service->set_listener(second);
    EXPECT_TRUE(logs.contains(Level::Info, "USB hotplug watcher already running"));
    EXPECT_EQ(logs.count("Starting USB hotplug watcher..., Watching: false"), 1u);
    EXPECT_EQ(machine->usb_watch_count(), 1u);

    ASSERT_TRUE(machine->plug_usb(air).ok());
    auto list = second_receiver.recv_blocking_for(patience);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
    EXPECT_FALSE(listener.second.try_recv().has_value());
}

TEST_F(Glasses, without_a_listener_the_list_follows_the_watch_and_sends_nothing)
{
    install();
    service->remove_listener();
    listener.first = {};
    ASSERT_TRUE(machine->plug_usb(air).ok());
    ASSERT_TRUE(eventually([&] { return service->get_connected_devices().size() == 1; }));
    // The service held the last sender, so the receiver sees the channel closed and nothing in it.
    EXPECT_TRUE(listener.second.is_ended());

    // A listener that went away without being removed costs nothing either.
    auto [gone, gone_receiver] = zo::runtime::channel<DeviceList>();
    service->set_listener(gone);
    { auto dropped = std::move(gone_receiver); }
    ASSERT_TRUE(machine->plug_usb(light).ok());
    ASSERT_TRUE(eventually([&] { return service->get_connected_devices().size() == 2; }));
}

TEST_F(Glasses, a_failed_listing_keeps_the_list_and_still_starts_the_watcher)
{
    ASSERT_TRUE(machine->plug_usb(air).ok());
    install();
    ASSERT_EQ(service->get_connected_devices().size(), 1u);
    machine->set_usb_list_failure("IOKit is busy");
    service->set_listener(listener.first);
    EXPECT_TRUE(logs.contains(Level::Error, "Failed to list initial USB devices: sim: IOKit is busy"));
    EXPECT_EQ(service->get_connected_devices().size(), 1u);
}

TEST_F(Glasses, a_watch_that_cannot_start_is_tried_again_by_the_next_listener)
{
    machine->set_usb_watch_failure("no notification port");
    install();
    EXPECT_TRUE(logs.contains(Level::Error, "Failed to start USB device watcher: Some(\"sim: no notification port\")"));
    EXPECT_FALSE(service->watching());
    EXPECT_EQ(machine->usb_watch_count(), 0u);

    machine->set_usb_watch_failure(std::nullopt);
    install();
    EXPECT_TRUE(service->watching());
    EXPECT_EQ(logs.count("Starting USB hotplug watcher..., Watching: false"), 2u);
    EXPECT_EQ(machine->usb_watch_count(), 1u);
}

TEST_F(Glasses, an_ended_watch_is_logged_and_only_a_refresh_lists_and_watches_again)
{
    install();
    EXPECT_TRUE(service->refresh().empty());
    EXPECT_EQ(machine->usb_watch_count(), 1u);
    machine->end_usb_watches();
    ASSERT_TRUE(eventually([&] { return logs.contains(Level::Info, "USB hotplug watcher stream ended."); }));
    EXPECT_TRUE(service->watching());
    install();
    EXPECT_TRUE(logs.contains(Level::Info, "USB hotplug watcher already running"));
    EXPECT_EQ(machine->usb_watch_count(), 0u);

    // Glasses plugged in while nobody watches: a refresh finds them and watches again.
    ASSERT_TRUE(machine->plug_usb(air).ok());
    EXPECT_EQ(ids(service->refresh()), std::vector<std::string> { "DeviceId(4294968306)" });
    EXPECT_EQ(machine->usb_watch_count(), 1u);
    while (listener.second.try_recv()) { }
    ASSERT_TRUE(machine->plug_usb(light).ok());
    auto both = next();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), 2u);
}

TEST_F(Glasses, nothing_touches_usb_before_a_listener_is_installed)
{
    EXPECT_EQ(machine->usb_watch_count(), 0u);
    EXPECT_FALSE(service->watching());
    EXPECT_TRUE(logs.messages().empty());
}

namespace {

// A USB facility whose events the test hands in itself, for events the simulated machine refuses to
// produce, such as an attach of a device already listed.
class ScriptedUsb final : public platform::Usb {
public:
    std::vector<UsbDeviceInfo> attached;
    std::function<void(platform::UsbEvent)> handler;

    zo::Result<std::vector<UsbDeviceInfo>> list_devices() override { return attached; }
    zo::Result<platform::Registration> watch(std::function<void(platform::UsbEvent)> on_event) override
    {
        handler = std::move(on_event);
        return platform::Registration([] { });
    }
};

}

TEST(GlassesService, an_attach_for_a_listed_device_changes_nothing_and_the_watcher_keeps_running)
{
    zo::runtime::BackgroundRuntime background { 2 };
    auto usb = std::make_shared<ScriptedUsb>();
    usb->attached = { air };
    {
        services::GlassesService service(usb, background);
        auto [sender, receiver] = zo::runtime::channel<DeviceList>();
        service.set_listener(sender);
        ASSERT_TRUE(receiver.try_recv().has_value());

        usb->handler(platform::UsbAttached { air });
        usb->handler(platform::UsbAttached { light });
        auto list = receiver.recv_blocking_for(patience);
        ASSERT_TRUE(list);
        EXPECT_EQ(ids(*list), (std::vector<std::string> { "DeviceId(4294968306)", "DeviceId(4294968400)" }));
        EXPECT_FALSE(receiver.try_recv().has_value());

        // Detaching what is not listed sends nothing.
        usb->handler(platform::UsbDetached { keyboard.registry_id });
        usb->handler(platform::UsbDetached { light.registry_id });
        auto after = receiver.recv_blocking_for(patience);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->size(), 1u);
    }
    background.stop();
}

TEST_F(Glasses, listeners_change_while_the_watcher_sends)
{
    // Under ThreadSanitizer this shows that the UI thread and the watcher take the two locks in one
    // order only. Whatever the interleaving, a rebuild must not keep a device that has left.
    install();
    std::thread plugging([&] {
        for (uint64_t i = 0; i < 50; ++i) {
            (void)machine->plug_usb({ .registry_id = 100 + i, .vendor_id = 1, .product_id = 0x0424, .product_string = {} });
            (void)machine->unplug_usb(100 + i);
        }
    });
    for (int i = 0; i < 50; ++i) {
        install();
        service->remove_listener();
    }
    plugging.join();
    ASSERT_TRUE(eventually([&] { return service->get_connected_devices().empty(); }));
}
