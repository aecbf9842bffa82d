#include <virtual_display/class_sequence.hpp>
#include <virtual_display/platform_ops_sim.hpp>
#include <virtual_display/virtual_display.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace virtual_display;
using zo::runtime::channel;
using zo::runtime::oneshot;
using zo::runtime::OneshotReceiver;
using zo::runtime::Sender;

namespace {

VirtualDisplayConfig config(uint32_t width = 1920, uint32_t height = 1080, bool hi_dpi = false)
{
    return { .width = width, .height = height, .ppi = 110, .hi_dpi = hi_dpi, .refresh_rate = 60, .name = "Desk" };
}

// A manager served on the test's own thread: each request is handled by an explicit step.
struct Worker {
    std::shared_ptr<SimPlatformOps> ops = SimPlatformOps::create();
    Sender<VirtualDisplayEvent> requests;
    std::vector<std::string> lines;
    std::shared_ptr<ClassSequence> sequence;
    std::optional<VirtualDisplayManager> manager;

    Worker()
    {
        auto [sender, receiver] = channel<VirtualDisplayEvent>();
        requests = std::move(sender);
        auto record = [this](std::string_view line) { lines.emplace_back(line); };
        sequence = std::make_shared<ClassSequence>(ops, record);
        manager.emplace(std::move(receiver), sequence, record);
    }

    // Sends a creation and serves it; the reply, or nothing when none came.
    std::optional<std::optional<uint32_t>> create(VirtualDisplayConfig const& wanted)
    {
        auto [reply, response] = oneshot<std::optional<uint32_t>>();
        EXPECT_TRUE(requests.send(CreateDisplay { wanted, std::move(reply) }));
        served = manager->handle_event();
        return response.try_recv();
    }
    void remove(uint32_t id)
    {
        EXPECT_TRUE(requests.send(RemoveDisplay { id }));
        served = manager->handle_event();
    }

    bool served { false };
};

}

TEST(VirtualDisplayManager, identity_numbers_count_table_entries_so_a_removed_display_keeps_its_number)
{
    Worker worker;
    auto first = worker.create(config());
    ASSERT_TRUE(first && *first);
    worker.remove(**first);
    auto second = worker.create(config());
    ASSERT_TRUE(second && *second);

    auto const made = worker.ops->made();
    ASSERT_EQ(made.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(made[i].descriptor.serial_num, i + 1);
        EXPECT_EQ(made[i].descriptor.product_id, i + 1);
        EXPECT_EQ(made[i].descriptor.vendor_id, i + 1);
    }
    EXPECT_TRUE(made[0].released);
    EXPECT_FALSE(made[1].released);
    EXPECT_EQ(worker.sequence->entry_count(), 2u);
    EXPECT_FALSE(worker.sequence->is_live(**first));
    EXPECT_TRUE(worker.sequence->is_live(**second));
}

TEST(VirtualDisplayManager, descriptor_carries_name_colours_pixels_and_size_in_millimetres)
{
    Worker worker;
    ASSERT_TRUE(worker.create(config(2560, 1440)));
    auto const descriptor = worker.ops->made().at(0).descriptor;
    EXPECT_EQ(descriptor.queue_label, "CBqueue");
    EXPECT_EQ(descriptor.name, "Desk");
    EXPECT_EQ(descriptor.white_point, (ChromaticityPoint { 0.3125, 0.3291 }));
    EXPECT_EQ(descriptor.blue_primary, (ChromaticityPoint { 0.1494, 0.0557 }));
    EXPECT_EQ(descriptor.green_primary, (ChromaticityPoint { 0.2559, 0.6983 }));
    EXPECT_EQ(descriptor.red_primary, (ChromaticityPoint { 0.6797, 0.3203 }));
    EXPECT_EQ(descriptor.max_pixels_high, 1440u);
    EXPECT_EQ(descriptor.max_pixels_wide, 2560u);
    EXPECT_NEAR(descriptor.size_in_millimeters.width, 591.127, 0.001);
    EXPECT_NEAR(descriptor.size_in_millimeters.height, 332.509, 0.001);
    EXPECT_EQ(descriptor.size_in_millimeters.width, 2560.0 * 25.4 / 110.0);
}

TEST(VirtualDisplayManager, hi_dpi_halves_the_mode_rounding_odd_sizes_down)
{
    struct {
        uint32_t width, height;
        bool hi_dpi;
        VirtualDisplayMode mode;
    } const cases[] = {
        { 3840, 2160, true, { 1920, 1080, 60.0 } },
        { 1921, 1081, true, { 960, 540, 60.0 } },
        { 1921, 1081, false, { 1921, 1081, 60.0 } },
    };
    for (auto const& c : cases) {
        Worker worker;
        ASSERT_TRUE(worker.create(config(c.width, c.height, c.hi_dpi)));
        auto const made = worker.ops->made().at(0);
        EXPECT_EQ(made.settings.hi_dpi, c.hi_dpi);
        ASSERT_EQ(made.settings.modes.size(), 1u);
        EXPECT_EQ(made.settings.modes[0], c.mode) << c.width << " hi_dpi " << c.hi_dpi;
        // The pixel limits stay at the full size.
        EXPECT_EQ(made.descriptor.max_pixels_wide, c.width);
    }
}

TEST(VirtualDisplayManager, refusals_print_their_line_reply_none_and_enter_nothing)
{
    struct {
        void (SimPlatformOps::*refuse)(bool);
        std::string_view line;
        size_t made;
    } const cases[] = {
        { &SimPlatformOps::set_display_is_null, "Display is null", 0 },
        { &SimPlatformOps::set_settings_refused, "Settings not applied", 1 },
    };
    for (auto const& c : cases) {
        Worker worker;
        (*worker.ops.*c.refuse)(true);
        auto reply = worker.create(config());
        ASSERT_TRUE(reply.has_value()) << c.line;
        EXPECT_EQ(*reply, std::nullopt);
        EXPECT_TRUE(worker.served);
        ASSERT_EQ(worker.lines.size(), 2u);
        EXPECT_EQ(worker.lines[1], c.line);
        EXPECT_EQ(worker.sequence->entry_count(), 0u);
        // A display object whose settings were refused does not linger in the system.
        EXPECT_EQ(worker.ops->made().size(), c.made);
        EXPECT_EQ(worker.ops->live_count(), 0u);
    }
}

TEST(VirtualDisplayManager, a_missing_class_or_mode_stops_the_worker_and_the_caller_gets_no_reply)
{
    std::string_view const classes[] = { settings_class_name, descriptor_class_name, display_class_name, mode_class_name, "" };
    for (auto name : classes) {
        Worker worker;
        if (name.empty())
            worker.ops->set_mode_refused(true);
        else
            worker.ops->set_class_missing(name, true);

        auto [reply, response] = oneshot<std::optional<uint32_t>>();
        ASSERT_TRUE(worker.requests.send(CreateDisplay { config(), std::move(reply) }));
        EXPECT_FALSE(worker.manager->handle_event()) << name;
        // The worker thread ends here, dropping the request's reply and the request channel.
        worker.manager.reset();
        EXPECT_EQ(response.recv_blocking(), std::nullopt);
        EXPECT_FALSE(worker.requests.send(RemoveDisplay { 1 }));
        EXPECT_EQ(worker.ops->live_count(), 0u);
    }
}

TEST(VirtualDisplayManager, removing_twice_or_an_unknown_id_does_nothing)
{
    Worker worker;
    auto id = worker.create(config());
    ASSERT_TRUE(id && *id);
    worker.remove(12345);
    EXPECT_TRUE(worker.sequence->is_live(**id));
    worker.remove(**id);
    worker.remove(**id);
    EXPECT_TRUE(worker.served);
    EXPECT_EQ(worker.ops->made().size(), 1u);
    EXPECT_TRUE(worker.ops->made()[0].released);
    EXPECT_EQ(worker.sequence->entry_count(), 1u);
}

TEST(VirtualDisplayManager, every_request_is_echoed_with_its_debug_form)
{
    Worker worker;
    auto id = worker.create({ .width = 3840, .height = 2160, .ppi = 140, .hi_dpi = true, .refresh_rate = 30, .name = "A \"b\"" });
    ASSERT_TRUE(id && *id);
    worker.remove(7);
    ASSERT_EQ(worker.lines.size(), 2u);
    EXPECT_EQ(worker.lines[0],
        "Received event: CreateDisplay(VirtualDisplayConfig { width: 3840, height: 2160, ppi: 140, hi_dpi: true, "
        "refresh_rate: 30, name: \"A \\\"b\\\"\" }, Sender { .. })");
    EXPECT_EQ(worker.lines[1], "Received event: RemoveDisplay(7)");
}

TEST(VirtualDisplayManager, worker_stops_once_every_handle_is_gone_and_releases_what_it_holds)
{
    Worker worker;
    auto id = worker.create(config());
    ASSERT_TRUE(id && *id);
    worker.requests = {};
    EXPECT_FALSE(worker.manager->handle_event());
    worker.manager.reset();
    EXPECT_EQ(worker.ops->live_count(), 0u);
}
