#include <virtual_display/class_sequence.hpp>
#include <virtual_display/platform_ops_sim.hpp>
#include <virtual_display/virtual_display.hpp>

#include <gtest/gtest.h>

#include <thread>

using namespace virtual_display;

namespace {

VirtualDisplayConfig config() { return { .width = 1920, .height = 1080, .ppi = 110, .hi_dpi = false, .refresh_rate = 60, .name = "Desk" }; }

}

TEST(VirtualDisplay, create_display_blocks_until_the_worker_thread_replies)
{
    auto ops = SimPlatformOps::create({}, 40);
    auto [sender, receiver] = zo::runtime::channel<VirtualDisplayEvent>();
    std::thread worker([receiver = std::move(receiver), ops]() mutable {
        VirtualDisplayManager(std::move(receiver), std::make_shared<ClassSequence>(ops, [](std::string_view) { }), [](std::string_view) { }).run();
    });
    {
        VirtualDisplay handle(std::move(sender));
        auto first = handle.create_display(config());
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(*first, std::optional<uint32_t>(40));

        ops->set_display_is_null(true);
        auto refused = handle.create_display(config());
        ASSERT_TRUE(refused.ok());
        EXPECT_EQ(*refused, std::nullopt);

        EXPECT_TRUE(handle.remove_display(40).ok());
        // A later request is served after the removal, so the removal has happened by then.
        (void)handle.create_display(config());
        EXPECT_TRUE(ops->made().at(0).released);
    }
    worker.join();
}

TEST(VirtualDisplay, one_worker_per_process_and_a_second_handle_reaches_none)
{
    // The worker lives for the rest of the process, so every test run in this process shares it.
    static auto const ops = SimPlatformOps::create({}, 900);

    testing::internal::CaptureStdout();
    auto first = VirtualDisplay::create(std::make_shared<ClassSequence>(ops));
    auto second = VirtualDisplay::create(std::make_shared<ClassSequence>(ops));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "INFO: Creating Virtual Display Manager...\nINFO: Creating Virtual Display Manager...\n");

    auto made = first.create_display(config());
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(made->has_value());

    auto refused = second.create_display(config());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Failed to send event");
    auto removal = second.remove_display(**made);
    ASSERT_FALSE(removal.ok());
    EXPECT_EQ(removal.error().message, "Failed to send event");

    EXPECT_TRUE(first.remove_display(**made).ok());
    auto again = first.create_display(config());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->has_value());
}
