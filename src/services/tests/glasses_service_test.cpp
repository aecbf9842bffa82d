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

namespace {

// Two units of a model newer than the hub, and another new model, all from XREAL's vendor id.
UsbDeviceInfo const new_model { .registry_id = 4294968600, .vendor_id = 0x3318, .product_id = 0x0439, .product_string = "XREAL New" };
UsbDeviceInfo const new_model_too { .registry_id = 4294968601, .vendor_id = 0x3318, .product_id = 0x0439, .product_string = "XREAL New" };
UsbDeviceInfo const other_new_model { .registry_id = 4294968602, .vendor_id = 0x3318, .product_id = 0x0440, .product_string = std::nullopt };

models::UnrecognisedDevice unrecognised(UsbDeviceInfo const& usb) { return { .usb = usb, .maker = ar_drivers::ArDeviceType::Xreal }; }

struct Unrecognised : Glasses {
    std::pair<services::UnrecognisedListSender, zo::runtime::Receiver<services::UnrecognisedList>> unrecognised_listener
        = zo::runtime::channel<services::UnrecognisedList>();

    void install_both()
    {
        service->set_unrecognised_listener(unrecognised_listener.first);
        install();
    }
    std::optional<services::UnrecognisedList> next_unrecognised() { return unrecognised_listener.second.recv_blocking_for(patience); }
};

}

TEST_F(Unrecognised, devices_of_a_known_maker_go_to_their_own_listener_and_others_nowhere)
{
    ASSERT_TRUE(machine->plug_usb(new_model).ok());
    ASSERT_TRUE(machine->plug_usb(keyboard).ok());
    install_both();
    EXPECT_EQ(unrecognised_listener.second.try_recv(), services::UnrecognisedList { unrecognised(new_model) });
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_TRUE(logs.contains(Level::Info, "Found unrecognised Xreal glasses: vendor 0x3318, product 0x0439"));
    EXPECT_TRUE(logs.contains(Level::Info, "Initial devices found: 0"));

    ASSERT_TRUE(machine->plug_usb(other_new_model).ok());
    EXPECT_EQ(next_unrecognised(), (services::UnrecognisedList { unrecognised(new_model), unrecognised(other_new_model) }));
    EXPECT_TRUE(logs.contains(Level::Info, "Unrecognised Xreal glasses connected (ID: DeviceId(4294968602)): vendor 0x3318, product 0x0440"));
    ASSERT_TRUE(machine->unplug_usb(new_model.registry_id).ok());
    EXPECT_EQ(next_unrecognised(), services::UnrecognisedList { unrecognised(other_new_model) });
    EXPECT_EQ(service->unrecognised_devices(), services::UnrecognisedList { unrecognised(other_new_model) });
    EXPECT_FALSE(listener.second.try_recv().has_value());
    EXPECT_TRUE(service->get_connected_devices().empty());
}

TEST_F(Unrecognised, once_used_as_maker_glasses_their_ids_are_glasses_until_the_hub_ends)
{
    ASSERT_TRUE(machine->plug_usb(new_model).ok());
    ASSERT_TRUE(machine->plug_usb(new_model_too).ok());
    ASSERT_TRUE(machine->plug_usb(other_new_model).ok());
    install_both();
    ASSERT_TRUE(unrecognised_listener.second.try_recv().has_value());

    service->use_as_maker_glasses(unrecognised(new_model));
    auto const glasses = listener.second.try_recv();
    ASSERT_TRUE(glasses);
    EXPECT_EQ(*glasses, (DeviceList { models::ArDevice::create(new_model, ar_drivers::ArDeviceType::Xreal),
                            models::ArDevice::create(new_model_too, ar_drivers::ArDeviceType::Xreal) }));
    EXPECT_EQ((*glasses)[0].name, "Xreal (#1081)");
    EXPECT_EQ(unrecognised_listener.second.try_recv(), services::UnrecognisedList { unrecognised(other_new_model) });
    EXPECT_TRUE(logs.contains(Level::Info, "Using vendor 0x3318, product 0x0439 as Xreal glasses until the hub ends"));

    // Plugged again, the unit is known at once, by the watcher and by a rebuild alike.
    ASSERT_TRUE(machine->unplug_usb(new_model.registry_id).ok());
    ASSERT_TRUE(next());
    ASSERT_TRUE(machine->plug_usb(new_model).ok());
    auto const again = next();
    ASSERT_TRUE(again);
    EXPECT_EQ(ids(*again), (std::vector<std::string> { "DeviceId(4294968601)", "DeviceId(4294968600)" }));
    install_both();
    EXPECT_EQ(service->get_connected_devices().size(), 2u);
    EXPECT_EQ(service->unrecognised_devices(), services::UnrecognisedList { unrecognised(other_new_model) });
}

TEST(GlassesService, entries_of_its_table_are_glasses_and_a_new_service_starts_from_the_table_it_is_given)
{
    zo::runtime::BackgroundRuntime background { 2 };
    auto usb = std::make_shared<ScriptedUsb>();
    usb->attached = { new_model, other_new_model };
    {
        ar_drivers::DeviceTable table;
        ASSERT_EQ(table.add({ .vendor_id = 0x3318, .product_id = 0x0440, .model = ar_drivers::ArDeviceType::Rokid }), ar_drivers::DeviceTable::Added::Yes);
        services::GlassesService service(usb, background, table);
        auto [sender, receiver] = zo::runtime::channel<DeviceList>();
        service.set_listener(sender);
        auto const list = receiver.try_recv();
        ASSERT_TRUE(list);
        EXPECT_EQ(*list, DeviceList { models::ArDevice::create(other_new_model, ar_drivers::ArDeviceType::Rokid) });
        EXPECT_EQ(service.unrecognised_devices(), services::UnrecognisedList { unrecognised(new_model) });
    }
    background.stop();
}
