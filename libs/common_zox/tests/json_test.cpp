#include <common_zox/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

using namespace common_zox;

namespace {

RenderingWindow main_display()
{
    RenderingWindow window;
    window.id = 1;
    window.name = "Display 1";
    window.monitor_handle_name = "Monitor #41008";
    window.friendly_name = "Built-in \"Retina\" Display";
    window.width = 3840;
    window.height = 2160;
    window.rotation = 0.0f;
    window.scale_factor = 2.0;
    window.frequency = 60.0f;
    window.is_primary = true;
    return window;
}

constexpr std::string_view main_display_json = R"({"id":1,"name":"Display 1","monitor_handle_name":"Monitor #41008",)"
                                               R"("friendly_name":"Built-in \"Retina\" Display","x":0,"y":0,"width":3840,)"
                                               R"("height":2160,"rotation":0.0,"scale_factor":2.0,"frequency":60.0,)"
                                               R"("is_primary":true,"properties":{"enabled":true,"is_virtual":false,)"
                                               R"("capture_resolution":"R1080p","capture_fps":"F60"}})";

RenderingWindow side_display()
{
    RenderingWindow window;
    window.id = 7;
    window.name = "Display 7";
    window.monitor_handle_name = "Monitor #0";
    window.friendly_name = "Unknown Display 7";
    window.x = -1920;
    window.y = 120;
    window.width = 1920;
    window.height = 1080;
    window.rotation = 90.0f;
    window.scale_factor = 1.0;
    window.frequency = 59.94f;
    window.properties = { .enabled = false, .is_virtual = true, .capture_resolution = Resolution::Captured, .capture_fps = Fps::F30 };
    return window;
}

std::string with_field(std::string_view key, std::string_view value)
{
    auto text = std::string(main_display_json);
    auto const start = text.find(fmt::format("\"{}\":", key)) + key.size() + 3;
    auto const end = text.find_first_of(",}", start);
    return text.replace(start, end - start, value);
}

}

TEST(JsonNumber, floats_are_shortest_round_trip_texts_shaped_like_javascript)
{
    struct {
        float value;
        std::string_view text;
    } const cases[] = {
        { 0.0f, "0.0" },
        { -0.0f, "-0.0" },
        { 2.0f, "2.0" },
        { 60.0f, "60.0" },
        { -1.5f, "-1.5" },
        { 0.1f, "0.1" },
        { 59.94f, "59.94" },
        { 123.456f, "123.456" },
        { 16777216.0f, "16777216.0" },
        { 1e-6f, "0.000001" },
        { 1.5e-6f, "0.0000015" },
        { 1e-7f, "1e-7" },
        { 1.5e-7f, "1.5e-7" },
        { 1e20f, "100000000000000000000.0" },
        { 1e21f, "1e21" },
        { std::numeric_limits<float>::max(), "3.4028235e38" },
        { std::numeric_limits<float>::min(), "1.1754944e-38" },
        { std::numeric_limits<float>::denorm_min(), "1e-45" },
        { std::numeric_limits<float>::quiet_NaN(), "null" },
        { std::numeric_limits<float>::infinity(), "null" },
        { -std::numeric_limits<float>::infinity(), "null" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_number(c.value), c.text) << c.text;
}

TEST(JsonNumber, doubles_are_shortest_round_trip_texts_shaped_like_javascript)
{
    struct {
        double value;
        std::string_view text;
    } const cases[] = {
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { 2.0, "2.0" },
        { 1.25, "1.25" },
        { 0.1, "0.1" },
        { static_cast<double>(0.1f), "0.10000000149011612" },
        { 1e-6, "0.000001" },
        { 1e-7, "1e-7" },
        { -1.5e-7, "-1.5e-7" },
        { 1e20, "100000000000000000000.0" },
        { 123456789012345680000.0, "123456789012345680000.0" },
        { 1e21, "1e21" },
        { 1.5e300, "1.5e300" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e308" },
        { std::numeric_limits<double>::denorm_min(), "5e-324" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { -std::numeric_limits<double>::infinity(), "null" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(json_number(c.value), c.text) << c.text;
}

TEST(JsonWriter, strings_escape_quotes_backslashes_and_control_characters_only)
{
    struct {
        std::string_view text;
        std::string_view json;
    } const cases[] = {
        { "plain", R"("plain")" },
        { "a\"b", R"("a\"b")" },
        { "back\\slash", R"("back\\slash")" },
        { "/", R"("/")" },
        { "\n\r\t\b\f", R"("\n\r\t\b\f")" },
        { std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")" },
        { "\x7f", "\"\x7f\"" },
        { "\xC3\xA9\xE6\x98\xBE\xF0\x9F\x98\x80", "\"\xC3\xA9\xE6\x98\xBE\xF0\x9F\x98\x80\"" },
        // Bytes that are not UTF-8 would make the whole text unreadable for the renderer.
        { "a\xFF"
          "b",
            "\"a\xEF\xBF\xBD"
            "b\"" },
        { "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "\xE2\x82", "\"\xEF\xBF\xBD\"" },
    };
    for (auto const& c : cases) {
        JsonWriter writer;
        writer.write_string(c.text);
        EXPECT_EQ(writer.text(), c.json);
    }
}

TEST(RenderingWindowJson, record_is_one_compact_line_in_declaration_order)
{
    EXPECT_EQ(to_json(main_display()), main_display_json);
    EXPECT_EQ(to_json(side_display()),
        R"({"id":7,"name":"Display 7","monitor_handle_name":"Monitor #0","friendly_name":"Unknown Display 7",)"
        R"("x":-1920,"y":120,"width":1920,"height":1080,"rotation":90.0,"scale_factor":1.0,"frequency":59.94,)"
        R"("is_primary":false,"properties":{"enabled":false,"is_virtual":true,"capture_resolution":"Captured",)"
        R"("capture_fps":"F30"}})");
}

TEST(RenderingWindowJson, non_finite_floats_are_written_as_null_and_read_back_as_nan)
{
    auto window = main_display();
    window.frequency = std::numeric_limits<float>::quiet_NaN();
    window.scale_factor = std::numeric_limits<double>::infinity();
    auto const text = to_json(window);
    EXPECT_NE(text.find(R"("scale_factor":null,"frequency":null,)"), std::string::npos) << text;

    auto const read = rendering_window_from_json(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_TRUE(std::isnan(read->frequency));
    EXPECT_TRUE(std::isnan(read->scale_factor));
}

// Catches a reader that goes through double and lands on a neighbouring float.
TEST(RenderingWindowJson, floats_read_back_bit_for_bit)
{
    std::vector<float> values = {
        0.1f, 59.94f, -0.0f, 1e-7f, 16777217.0f,
        std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
        std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
    };
    std::mt19937 random(20240601);
    while (values.size() < 20000) {
        auto const value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        if (std::isfinite(value))
            values.push_back(value);
    }
    auto window = main_display();
    for (float value : values) {
        window.rotation = value;
        window.scale_factor = std::bit_cast<double>((static_cast<uint64_t>(random()) << 32) | random());
        if (!std::isfinite(window.scale_factor))
            window.scale_factor = value;
        auto const read = rendering_window_from_json(to_json(window));
        ASSERT_TRUE(read.ok()) << read.error().message;
        ASSERT_EQ(std::bit_cast<uint32_t>(read->rotation), std::bit_cast<uint32_t>(value)) << json_number(value);
        ASSERT_EQ(std::bit_cast<uint64_t>(read->scale_factor), std::bit_cast<uint64_t>(window.scale_factor))
            << json_number(window.scale_factor);
    }
}

TEST(RenderingWindowJson, reader_rejects_values_that_do_not_fit_the_field)
{
    struct {
        std::string_view key;
        std::string_view value;
        bool valid;
    } const cases[] = {
        { "width", "-1", false },
        { "width", "4294967295", true },
        { "width", "4294967296", false },
        { "id", "1.0", false },
        { "id", "\"1\"", false },
        { "x", "-2147483648", true },
        { "x", "-2147483649", false },
        { "y", "2147483648", false },
        { "rotation", "3.4028235e38", true },
        { "rotation", "1e39", false },
        { "rotation", "7", true },
        { "rotation", "true", false },
        { "is_primary", "1", false },
        { "name", "null", false },
        { "capture_resolution", "\"1080p\"", false },
        { "capture_resolution", "\"R4320p\"", true },
        { "capture_fps", "\"60\"", false },
        { "capture_fps", "1", false },
    };
    for (auto const& c : cases) {
        auto const text = with_field(c.key, c.value);
        EXPECT_EQ(rendering_window_from_json(text).ok(), c.valid) << text;
    }

    struct {
        std::string text;
        std::string_view what;
    } const broken[] = {
        { std::string(main_display_json) + "{}", "a second value" },
        { std::string(main_display_json) + std::string(1, '\0') + "x", "a NUL byte" },
        { std::string(main_display_json.substr(0, main_display_json.size() - 1)), "a missing brace" },
        { R"({"id":1})", "missing keys" },
        { "[]", "an array" },
        { "", "nothing" },
    };
    for (auto const& c : broken)
        EXPECT_FALSE(rendering_window_from_json(c.text).ok()) << c.what;
}

TEST(ServerMessageJson, data_less_variants_are_their_quoted_name)
{
    struct {
        ServerMessage message;
        std::string_view json;
    } const cases[] = {
        { ServerMessage::Ping(), R"("Ping")" },
        { ServerMessage::Pong(), R"("Pong")" },
        { ServerMessage::Exit(), R"("Exit")" },
        { ServerMessage::MoveMouseToVuVuzev(), R"("MoveMouseToVuVuzev")" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(to_json(c.message), c.json);
        auto const read = server_message_from_json(c.json);
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(*read, c.message);
    }
    EXPECT_EQ(to_json(ServerMessage::MoveMouseToVuVuzev()).size(), 20u);
}

TEST(ServerMessageJson, activate_and_deactivate_wrap_the_record_in_a_single_key_object)
{
    auto const activate = to_json(ServerMessage::Activate(main_display()));
    EXPECT_EQ(activate, fmt::format("{{\"Activate\":{}}}", main_display_json));
    EXPECT_TRUE(activate.starts_with(R"({"Activate":{"id":)"));
    EXPECT_TRUE(activate.ends_with("}}"));
    EXPECT_EQ(to_json(ServerMessage::Deactivate(side_display())), fmt::format("{{\"Deactivate\":{}}}", to_json(side_display())));

    for (auto const& message : { ServerMessage::Activate(main_display()), ServerMessage::Deactivate(side_display()) }) {
        auto const read = server_message_from_json(to_json(message));
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(*read, message);
    }
}

TEST(ServerMessageJson, reader_accepts_only_known_variants_with_the_right_payload)
{
    auto const window = std::string(main_display_json);
    struct {
        std::string text;
        std::optional<ServerMessage> message;
    } const cases[] = {
        { R"({"Exit":null})", ServerMessage::Exit() },
        { " \"Pong\"\n", ServerMessage::Pong() },
        { R"("ping")", std::nullopt },
        { R"("Activate")", std::nullopt },
        { R"({"Activate":null})", std::nullopt },
        { R"({"MoveMouseToVuVuzev":{}})", std::nullopt },
        { "{\"Activate\":" + window + ",\"Deactivate\":" + window + "}", std::nullopt },
        { R"("Ping""Pong")", std::nullopt },
        { "{}", std::nullopt },
        { "5", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const read = server_message_from_json(c.text);
        EXPECT_EQ(read.ok(), c.message.has_value()) << c.text;
        if (read.ok() && c.message) {
            EXPECT_EQ(*read, *c.message) << c.text;
        }
    }
}

TEST(CliArgsJson, empty_args_write_nulls_and_an_empty_list)
{
    EXPECT_EQ(to_json(CliArgs {}), R"({"monitor":null,"ar_device":null,"initial_rendering_monitors":[]})");
    auto const read = cli_args_from_json(R"({"monitor":null,"ar_device":null,"initial_rendering_monitors":[]})");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, CliArgs {});
}

TEST(CliArgsJson, full_args_write_the_monitor_the_vendor_id_and_every_other_display)
{
    CliArgs args;
    args.monitor = main_display();
    args.ar_device = "13101";
    auto const no_others = to_json(args);
    EXPECT_EQ(no_others, fmt::format(R"({{"monitor":{},"ar_device":"13101","initial_rendering_monitors":[]}})", main_display_json));

    args.initial_rendering_monitors = { side_display(), main_display() };
    auto const text = to_json(args);
    EXPECT_EQ(text, fmt::format(R"({{"monitor":{},"ar_device":"13101","initial_rendering_monitors":[{},{}]}})",
                        main_display_json, to_json(side_display()), main_display_json));

    auto const read = cli_args_from_json(text);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, args);
}

TEST(CliArgsJson, reader_treats_absent_optionals_as_none_and_requires_the_list)
{
    auto const read = cli_args_from_json(R"({"initial_rendering_monitors":[]})");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, CliArgs {});

    EXPECT_FALSE(cli_args_from_json(R"({"monitor":null,"ar_device":null})").ok());
    EXPECT_FALSE(cli_args_from_json(R"({"monitor":null,"ar_device":5,"initial_rendering_monitors":[]})").ok());
    EXPECT_FALSE(cli_args_from_json(R"({"monitor":null,"ar_device":null,"initial_rendering_monitors":[1]})").ok());
}

TEST(RenderingWindow, equality_compares_every_field_and_floats_numerically)
{
    auto const a = main_display();
    auto b = a;
    EXPECT_EQ(a, b);

    b.properties.capture_fps = Fps::F120;
    EXPECT_NE(a, b);

    b = a;
    b.rotation = -0.0f;
    EXPECT_EQ(a, b);

    auto with_nan = a;
    with_nan.frequency = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(with_nan, with_nan);

    b = a;
    b.friendly_name += " ";
    EXPECT_NE(a, b);
}

TEST(RenderingWindow, debug_text_names_every_field_with_quoted_texts_and_variant_names)
{
    auto window = side_display();
    window.frequency = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(fmt::format("{}", window),
        "RenderingWindow { id: 7, name: \"Display 7\", monitor_handle_name: \"Monitor #0\", "
        "friendly_name: \"Unknown Display 7\", x: -1920, y: 120, width: 1920, height: 1080, rotation: 90.0, "
        "scale_factor: 1.0, frequency: NaN, is_primary: false, properties: RenderingWindowProperties { "
        "enabled: false, is_virtual: true, capture_resolution: Captured, capture_fps: F30 } }");

    EXPECT_EQ(fmt::format("{}", ServerMessage::MoveMouseToVuVuzev()), "MoveMouseToVuVuzev");
    EXPECT_EQ(fmt::format("{}", ServerMessage::Deactivate(window)), fmt::format("Deactivate({})", window));

    CliArgs args;
    args.ar_device = "0";
    args.initial_rendering_monitors = { window };
    EXPECT_EQ(fmt::format("{}", args),
        fmt::format("CliArgs {{ monitor: None, ar_device: Some(\"0\"), initial_rendering_monitors: [{}] }}", window));
}
