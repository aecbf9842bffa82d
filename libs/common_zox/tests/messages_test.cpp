#include <common_zox/client_message.hpp>
#include <common_zox/json.hpp>
#include <common_zox/json_stream.hpp>

#include <gtest/gtest.h>

#include <vector>

using namespace common_zox;

TEST(ClientMessage, one_read_is_exactly_one_message)
{
    struct {
        std::string_view bytes;
        std::optional<ClientMessage> message;
    } const cases[] = {
        { R"("Ping")", ClientMessage::Ping },
        { "\"Ping\"\n", ClientMessage::Ping },
        { " \t\r\n\"Pong\" \r\n", ClientMessage::Pong },
        { R"("Connected")", ClientMessage::Connected },
        { R"("Disconnected")", ClientMessage::Disconnected },
        { R"({"Ping":null})", ClientMessage::Ping },
        { R"( { "Disconnected" : null } )", ClientMessage::Disconnected },
        { R"("\u0050ing")", ClientMessage::Ping },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { R"("ping")", std::nullopt },
        { R"("PING")", std::nullopt },
        { R"(" Ping")", std::nullopt },
        { R"("Exit")", std::nullopt },
        { R"("MoveMouseToVuVuzev")", std::nullopt },
        { R"({"Ping":1})", std::nullopt },
        { R"({"Ping":{}})", std::nullopt },
        { R"({"Ping":[]})", std::nullopt },
        { R"({"Ping":"null"})", std::nullopt },
        { R"({"Ping"})", std::nullopt },
        { R"({})", std::nullopt },
        { R"({"Ping":null,"Pong":null})", std::nullopt },
        { R"({"Ping":null,"Ping":null})", std::nullopt },
        { R"({"ping":null})", std::nullopt },
        { R"(["Ping"])", std::nullopt },
        { R"("Ping""Pong")", std::nullopt },
        { R"("Ping" "Ping")", std::nullopt },
        { R"("Ping",)", std::nullopt },
        { R"("Ping)", std::nullopt },
        { "Ping", std::nullopt },
        { "null", std::nullopt },
        { "0", std::nullopt },
        { "\v\"Ping\"", std::nullopt },
        { "\"Ping\"\f", std::nullopt },
        { "\xEF\xBB\xBF\"Ping\"", std::nullopt },
        { std::string_view("\"Ping\"\0", 7), std::nullopt },
        { std::string_view("\"Ping\"\0garbage", 14), std::nullopt },
        { "\"Pi\xFFng\"", std::nullopt },
        { "\"Ping\"\xFF", std::nullopt },
        { "\"Ping\xC3\"", std::nullopt },
        { "// comment\n\"Ping\"", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(read_client_message(c.bytes), c.message) << testing::PrintToString(std::string(c.bytes));
}

TEST(ClientMessage, written_form_reads_back)
{
    for (auto message : { ClientMessage::Ping, ClientMessage::Pong, ClientMessage::Connected, ClientMessage::Disconnected }) {
        auto const text = to_json(message);
        EXPECT_EQ(text, "\"" + std::string(variant_name(message)) + "\"");
        EXPECT_EQ(read_client_message(text), message);
    }
}

TEST(JsonValueSplitter, back_to_back_messages_come_out_one_value_each)
{
    RenderingWindow window;
    window.name = R"(brace } bracket ] quote \" end)";
    auto const activate = to_json(ServerMessage::Activate(window));
    auto const mouse = to_json(ServerMessage::MoveMouseToVuVuzev());
    auto const stream = activate + mouse + activate + mouse;

    JsonValueSplitter splitter;
    splitter.feed(stream);
    std::vector<std::string> values;
    while (auto value = splitter.next())
        values.push_back(*value);
    EXPECT_EQ(values, (std::vector<std::string> { activate, mouse, activate, mouse }));
    EXPECT_EQ(splitter.pending(), 0u);
    EXPECT_FALSE(splitter.failed());

    auto const read = server_message_from_json(values[0]);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, ServerMessage::Activate(window));
}

// Catches a splitter that loses state between reads, e.g. a backslash at the end of one chunk.
TEST(JsonValueSplitter, values_split_across_any_chunking_come_out_whole)
{
    RenderingWindow window;
    window.name = R"(a \" and \\ and { [)";
    std::string const stream = to_json(ServerMessage::Deactivate(window)) + " \n" + R"("Exit")" + "\t" + R"({"Ping":null})";
    std::vector<std::string> const expected = { to_json(ServerMessage::Deactivate(window)), R"("Exit")", R"({"Ping":null})" };

    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        JsonValueSplitter splitter;
        std::vector<std::string> values;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            splitter.feed(std::string_view(stream).substr(i, chunk));
            while (auto value = splitter.next())
                values.push_back(*value);
        }
        ASSERT_EQ(values, expected) << "chunk " << chunk;
    }
}

TEST(JsonValueSplitter, scalars_and_stray_bytes)
{
    JsonValueSplitter splitter;
    splitter.feed("true nul");
    EXPECT_EQ(splitter.next(), "true");
    EXPECT_EQ(splitter.next(), std::nullopt);
    splitter.feed("l 12");
    EXPECT_EQ(splitter.next(), "null");
    // A number is only known to be complete once something follows it.
    EXPECT_EQ(splitter.next(), std::nullopt);
    splitter.feed("5 ");
    EXPECT_EQ(splitter.next(), "125");
    EXPECT_FALSE(splitter.failed());

    splitter.feed("} \"Ping\"");
    EXPECT_EQ(splitter.next(), std::nullopt);
    EXPECT_TRUE(splitter.failed());

    JsonValueSplitter misspelt;
    misspelt.feed("tru3");
    EXPECT_EQ(misspelt.next(), std::nullopt);
    EXPECT_TRUE(misspelt.failed());
}
