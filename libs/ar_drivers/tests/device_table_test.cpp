#include <ar_drivers/device_table.hpp>
#include <ar_drivers/devices_file.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace ar_drivers;
using Kind = Recognition::Kind;
using zo::log::Level;

namespace {

Recognition glasses(ArDeviceType model) { return { .kind = Kind::Glasses, .model = model }; }
Recognition unknown_product_of(ArDeviceType maker) { return { .kind = Kind::UnknownProductOfMaker, .model = maker }; }
Recognition const unsupported {};

class SettingsFolder {
public:
    SettingsFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zo_devices_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~SettingsFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }
    void write(std::string_view text) const { std::ofstream(m_path / devices_file_name, std::ios::binary) << text; }

private:
    std::filesystem::path m_path;
};

}

TEST(DeviceTable, recognises_built_in_added_and_unknown_products_of_a_known_maker)
{
    DeviceTable table;
    ASSERT_EQ(table.add({ .vendor_id = 0x3318, .product_id = 0x0439, .model = ArDeviceType::Xreal }), DeviceTable::Added::Yes);
    ASSERT_EQ(table.add({ .vendor_id = 0x1234, .product_id = 0x0001, .model = ArDeviceType::Rokid }), DeviceTable::Added::Yes);
    struct {
        uint16_t product_id;
        uint16_t vendor_id;
        Recognition expected;
    } const cases[] = {
        { 0x0424, 0x3318, glasses(ArDeviceType::Xreal) },
        { 0x0424, 0x0000, glasses(ArDeviceType::Xreal) },
        { 0x573C, 0x0486, glasses(ArDeviceType::Nreal) },
        { 0x0439, 0x3318, glasses(ArDeviceType::Xreal) },
        { 0x0001, 0x1234, glasses(ArDeviceType::Rokid) },
        { 0x0440, 0x3318, unknown_product_of(ArDeviceType::Xreal) },
        { 0xFFFF, 0x3318, unknown_product_of(ArDeviceType::Xreal) },
        // An added pair is one pair: neither id alone makes glasses.
        { 0x0002, 0x1234, unsupported },
        { 0x0439, 0x1234, unsupported },
        // The vendors of the Nreal rows make much else: their other products are not glasses.
        { 0x0185, 0x0486, unsupported },
        { 0x0681, 0x05A9, unsupported },
        // The ids the other way round.
        { 0x3318, 0x0440, unsupported },
        { 0xC31C, 0x046D, unsupported },
    };
    for (auto const& c : cases)
        EXPECT_EQ(table.recognise(c.product_id, c.vendor_id), c.expected) << std::hex << c.product_id << " / " << c.vendor_id;

    EXPECT_EQ(DeviceTable().recognise(0x0439, 0x3318), unknown_product_of(ArDeviceType::Xreal));
}

TEST(DeviceTable, an_entry_for_a_pair_it_knows_changes_nothing)
{
    DeviceTable table;
    // The XREAL families are known by product id whatever the vendor id.
    EXPECT_EQ(table.add({ .vendor_id = 0x3318, .product_id = 0x0424, .model = ArDeviceType::Nreal }), DeviceTable::Added::AlreadyKnown);
    EXPECT_EQ(table.add({ .vendor_id = 0x9999, .product_id = 0x0424, .model = ArDeviceType::Rokid }), DeviceTable::Added::AlreadyKnown);
    EXPECT_EQ(table.add({ .vendor_id = 0x0486, .product_id = 0x573C, .model = ArDeviceType::Xreal }), DeviceTable::Added::AlreadyKnown);
    EXPECT_TRUE(table.added().empty());
    EXPECT_EQ(table.model(0x0424, 0x9999), ArDeviceType::Xreal);

    ASSERT_EQ(table.add({ .vendor_id = 0x3318, .product_id = 0x0439, .model = ArDeviceType::Xreal }), DeviceTable::Added::Yes);
    EXPECT_EQ(table.add({ .vendor_id = 0x3318, .product_id = 0x0439, .model = ArDeviceType::Rokid }), DeviceTable::Added::AlreadyKnown);
    EXPECT_EQ(table.model(0x0439, 0x3318), ArDeviceType::Xreal);
    EXPECT_EQ(table.added().size(), 1u);
}

TEST(GlassesModelNamed, takes_the_glasses_families_in_any_case_and_nothing_else)
{
    struct {
        std::string_view name;
        std::optional<ArDeviceType> model;
    } const cases[] = {
        { "Xreal", ArDeviceType::Xreal },
        { "XREAL", ArDeviceType::Xreal },
        { "nreal", ArDeviceType::Nreal },
        { "Rokid", ArDeviceType::Rokid },
        { "grawoow", ArDeviceType::Grawoow },
        { "MadGaze", ArDeviceType::MadGaze },
        // Virtual stands for no glasses at all.
        { "Virtual", std::nullopt },
        { "", std::nullopt },
        { "Xreal ", std::nullopt },
        { "Xrea", std::nullopt },
        { "Mad Gaze", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(glasses_model_named(c.name), c.model) << c.name;
}

TEST(ParseDeviceEntries, reads_ids_as_numbers_or_hex_texts_and_models_in_any_case)
{
    struct {
        std::string_view text;
        std::vector<DeviceEntry> entries;
    } const cases[] = {
        { "[]", {} },
        { R"([{"vendor_id": 13080, "product_id": 1081, "model": "Xreal"}])", { { 0x3318, 0x0439, ArDeviceType::Xreal } } },
        { R"([{"model": "rokid", "product_id": "0X00ff", "vendor_id": "0x3318"}])", { { 0x3318, 0x00FF, ArDeviceType::Rokid } } },
        { R"([{"vendor_id": "0x0", "product_id": 65535, "model": "MADGAZE"},
             {"vendor_id": 0, "product_id": "0xFFFE", "model": "Nreal"}])",
            { { 0x0000, 0xFFFF, ArDeviceType::MadGaze }, { 0x0000, 0xFFFE, ArDeviceType::Nreal } } },
    };
    for (auto const& c : cases) {
        auto const entries = parse_device_entries(c.text);
        ASSERT_TRUE(entries.ok()) << c.text << ": " << entries.error().message;
        EXPECT_EQ(*entries, c.entries) << c.text;
    }
}

TEST(ParseDeviceEntries, says_what_is_wrong_with_a_bad_file)
{
    std::string const id_rule = "must be a whole number from 0 to 65535 or a text such as \"0x0424\"";
    std::string const models = "Xreal, Rokid, Nreal, Grawoow, MadGaze";
    struct {
        std::string_view text;
        std::string message;
    } const cases[] = {
        { "", "it is not valid JSON (at byte 1)" },
        { R"([{"vendor_id": 1,)", "it is not valid JSON (at byte 18)" },
        { std::string_view("[]\0[]", 5), "it is not valid JSON (at byte 3)" },
        { R"([{"vendor_id": 1e400, "product_id": 1081, "model": "Xreal"}])", "it holds a number too large to read" },
        { R"({"vendor_id": 13101, "product_id": 1081, "model": "Xreal"})", "it is not a JSON array of entries" },
        { R"([{"vendor_id": 13101, "product_id": 1081, "model": "Xreal"}, 7])", "entry 2 is not a JSON object" },
        { R"([{"vendor_id": 13101, "model": "Xreal"}])", "entry 1 has no \"product_id\"" },
        { R"([{"vendor_id": 13101, "product_id": 1081, "model": "Xreal", "vendor": 1}])", "entry 1 has an unknown member \"vendor\"" },
        { R"([{"vendor_id": 65536, "product_id": 1081, "model": "Xreal"}])", "entry 1: \"vendor_id\" " + id_rule },
        { R"([{"vendor_id": -1, "product_id": 1081, "model": "Xreal"}])", "entry 1: \"vendor_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": 1081.5, "model": "Xreal"}])", "entry 1: \"product_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": "1081", "model": "Xreal"}])", "entry 1: \"product_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": "0x10000", "model": "Xreal"}])", "entry 1: \"product_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": "0x", "model": "Xreal"}])", "entry 1: \"product_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": "0x04g9", "model": "Xreal"}])", "entry 1: \"product_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": null, "model": "Xreal"}])", "entry 1: \"product_id\" " + id_rule },
        { R"([{"vendor_id": 13101, "product_id": 1081, "model": "Virtual"}])", "entry 1: \"model\" must be one of " + models + ", not \"Virtual\"" },
        { R"([{"vendor_id": 13101, "product_id": 1081, "model": "Air 3"}])", "entry 1: \"model\" must be one of " + models + ", not \"Air 3\"" },
        { R"([{"vendor_id": 13101, "product_id": 1081, "model": 0}])", "entry 1: \"model\" must be one of " + models },
        { R"([{"vendor_id": 13080, "product_id": 1081, "model": "Xreal"},
              {"vendor_id": 1, "product_id": 2, "model": "Rokid"},
              {"vendor_id": "0x3318", "product_id": "0x0439", "model": "Nreal"}])",
            "entry 3 repeats the ids of entry 1" },
    };
    for (auto const& c : cases) {
        auto const entries = parse_device_entries(c.text);
        ASSERT_FALSE(entries.ok()) << c.text;
        EXPECT_EQ(entries.error().message, c.message) << c.text;
    }
}

TEST(LoadDevicesFile, a_missing_file_is_the_built_in_table_without_a_word)
{
    zo::log::ScopedCapture log;
    SettingsFolder folder;
    EXPECT_EQ(load_devices_file(folder.path()), DevicesFile {});
    EXPECT_EQ(load_devices_file(folder.path() / "not made yet"), DevicesFile {});
    EXPECT_TRUE(log.messages().empty());
}

TEST(LoadDevicesFile, adds_the_file_entries_and_keeps_the_built_in_model_of_a_pair_it_repeats)
{
    zo::log::ScopedCapture log;
    SettingsFolder folder;
    folder.write(R"([{"vendor_id": "0x3318", "product_id": "0x0439", "model": "Xreal"},
                     {"vendor_id": "0x3318", "product_id": "0x0424", "model": "Rokid"}])");
    auto const loaded = load_devices_file(folder.path());
    EXPECT_FALSE(loaded.error);
    EXPECT_EQ(loaded.table.added(), (std::vector<DeviceEntry> { { 0x3318, 0x0439, ArDeviceType::Xreal } }));
    EXPECT_EQ(loaded.table.model(0x0424, 0x3318), ArDeviceType::Xreal);
    EXPECT_EQ(log.messages(), std::vector<std::string> {
        "devices.json entry 2: vendor 0x3318, product 0x0424 is already known as Xreal; the built-in entry stays" });
}

TEST(LoadDevicesFile, a_bad_file_is_ignored_whole_with_one_error_line)
{
    struct {
        std::string_view text;
        std::string reason;
    } const cases[] = {
        { "[{\"vendor_id\": \"0x3318\", \"product_id\": \"0x0439\", \"model\": \"Xreal\"},", "it is not valid JSON (at byte 68)" },
        // The good first entry is not used either.
        { R"([{"vendor_id": "0x3318", "product_id": "0x0439", "model": "Xreal"}, {"vendor_id": "0x3318", "product_id": 1082, "model": "Air"}])",
            "entry 2: \"model\" must be one of Xreal, Rokid, Nreal, Grawoow, MadGaze, not \"Air\"" },
    };
    for (auto const& c : cases) {
        zo::log::ScopedCapture log;
        SettingsFolder folder;
        folder.write(c.text);
        auto const loaded = load_devices_file(folder.path());
        EXPECT_EQ(loaded.error, c.reason);
        EXPECT_EQ(loaded.table, DeviceTable {});
        EXPECT_EQ(log.messages(), std::vector<std::string> { "Ignoring " + (folder.path() / "devices.json").string() + ": " + c.reason
                                      + "; only the built-in glasses table is used" });
        EXPECT_EQ(log.records().at(0).level, Level::Error);
    }
}

TEST(LoadDevicesFile, a_file_that_cannot_be_read_is_ignored_with_one_error_line)
{
    zo::log::ScopedCapture log;
    SettingsFolder folder;
    std::filesystem::create_directory(folder.path() / devices_file_name);
    auto const loaded = load_devices_file(folder.path());
    EXPECT_EQ(loaded.error, "it cannot be read");
    EXPECT_EQ(log.messages(Level::Error).size(), 1u);
}
