#include <link/link.hpp>

#include <common_zox/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zo::renderer {
namespace {

common_zox::RenderingWindow display(uint32_t id, std::string name)
{
    common_zox::RenderingWindow record;
    record.id = id;
    record.name = "Display " + std::to_string(id);
    record.friendly_name = std::move(name);
    record.width = 1920;
    record.height = 1080;
    record.scale_factor = 1;
    record.properties.capture_resolution = common_zox::Resolution::R720p;
    return record;
}

TEST(LaunchRecord, reads_what_the_hubs_writer_wrote)
{
    common_zox::CliArgs const args { display(7, "Glasses \"AR\" ü"), "13525", { display(1, "Left"), display(2, "Right") } };
    std::string const json = common_zox::to_json(args);
    char const* arguments[] = { "--", "--json", json.c_str() };
    auto const read = read_launch_record(arguments);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, args);
}

TEST(LaunchRecord, that_does_not_read_says_why)
{
    std::string const no_monitor = common_zox::to_json(common_zox::CliArgs { std::nullopt, "0", {} });
    struct Case {
        std::vector<char const*> arguments;
        char const* reason;
    } const cases[] = {
        { {}, "got 0 arguments" },
        { { "--json", "{}" }, "got 2 arguments" },
        { { "--", "--jsn", "{}" }, "expected the arguments -- --json" },
        { { "--", "--json", "{\"monitor\":" }, "the launch record does not read" },
        { { "--", "--json", "[]" }, "the launch record does not read" },
        { { "--", "--json", no_monitor.c_str() }, "names no monitor" },
    };
    for (auto const& c : cases) {
        auto const read = read_launch_record(c.arguments);
        ASSERT_FALSE(read) << c.reason;
        EXPECT_NE(read.error().message.find(c.reason), std::string::npos) << read.error().message;
        EXPECT_EQ(read.error().message.find('\n'), std::string::npos) << "one line";
    }
}

std::vector<common_zox::ServerMessage> const sent = {
    common_zox::ServerMessage::Activate(display(1, "Left")),
    common_zox::ServerMessage::MoveMouseToVuVuzev(),
    common_zox::ServerMessage::Deactivate(display(2, "Right {\"}")),
    common_zox::ServerMessage::Activate(display(3, "Third")),
};

std::string stream_of(std::vector<common_zox::ServerMessage> const& messages)
{
    std::string stream;
    for (auto const& message : messages)
        stream += common_zox::to_json(message);
    return stream;
}

TEST(LinkReader, cuts_the_hubs_stream_into_its_messages_however_the_reads_fall)
{
    std::string const stream = stream_of(sent);
    for (std::size_t piece : { std::size_t { 1 }, std::size_t { 2 }, std::size_t { 7 }, std::size_t { 100 }, stream.size() }) {
        LinkReader reader;
        std::vector<common_zox::ServerMessage> got;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            auto input = reader.feed(std::string_view(stream).substr(at, piece));
            EXPECT_TRUE(input.faults.empty()) << input.faults.front();
            got.insert(got.end(), input.messages.begin(), input.messages.end());
        }
        EXPECT_EQ(got, sent) << "reads of " << piece << " bytes";
    }
}

TEST(LinkReader, skips_what_is_not_a_message_and_keeps_reading)
{
    std::string const move = common_zox::to_json(common_zox::ServerMessage::MoveMouseToVuVuzev());
    std::string const activate = common_zox::to_json(sent[0]);
    struct Case {
        std::string stream;
        std::size_t faults;
    } const cases[] = {
        { "\"Dance\"" + move, 1 },
        { "{\"Activate\":{\"id\":1}}" + move, 1 },
        { "}" + move, 1 },
        { ",,," + activate + "]" + move, 2 },
        { "tru " + move, 1 },
        { "42 " + move, 1 },
        { move + "\x01\x02" + move, 1 },
    };
    for (auto const& c : cases) {
        LinkReader reader;
        auto input = reader.feed(c.stream);
        EXPECT_EQ(input.faults.size(), c.faults) << c.stream;
        ASSERT_FALSE(input.messages.empty()) << c.stream;
        EXPECT_EQ(input.messages.back(), common_zox::ServerMessage::MoveMouseToVuVuzev()) << c.stream;
        for (auto const& fault : input.faults)
            EXPECT_EQ(fault.find('\n'), std::string::npos) << fault;
        // The link goes on after the fault.
        auto later = reader.feed(activate);
        ASSERT_EQ(later.messages.size(), 1u) << c.stream;
        EXPECT_EQ(later.messages[0], sent[0]);
    }
}

}
}
