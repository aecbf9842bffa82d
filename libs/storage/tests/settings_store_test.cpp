#include <storage/settings_store.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using namespace zo::storage;
namespace fs = std::filesystem;

namespace {

class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zo_storage_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    static std::string read(fs::path const& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static void write(fs::path const& path, std::string_view text)
    {
        std::ofstream file(path, std::ios::binary);
        file << text;
    }
    static std::vector<std::string> names_in(fs::path const& directory)
    {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_root;
};

std::vector<uint8_t> const one { 0x01 };

}

TEST_F(SettingsStoreTest, save_creates_missing_parents_and_writes_only_the_hex_text)
{
    SettingsStore const store(m_root / "share" / "zelo_orbyx");
    ASSERT_TRUE(store.save_bytes("has_opened_first_time", one).ok());
    EXPECT_EQ(read(m_root / "share" / "zelo_orbyx" / "has_opened_first_time"), "78da63040000020002");
    // No temporary file is left next to the settings file.
    EXPECT_EQ(names_in(m_root / "share" / "zelo_orbyx"), std::vector<std::string> { "has_opened_first_time" });
    EXPECT_EQ(store.load_bytes("has_opened_first_time"), one);
}

TEST_F(SettingsStoreTest, save_replaces_a_longer_file_completely)
{
    SettingsStore const store(m_root);
    write(m_root / "selected_monitor", std::string(500, 'a'));
    ASSERT_TRUE(store.save_bytes("selected_monitor", std::vector<uint8_t> { 0x00 }).ok());
    EXPECT_EQ(read(m_root / "selected_monitor"), "78da63000000010001");
    EXPECT_EQ(names_in(m_root), std::vector<std::string> { "selected_monitor" });
}

TEST_F(SettingsStoreTest, load_reads_upper_case_and_rejects_unusable_files)
{
    SettingsStore const store(m_root);
    struct {
        std::string_view name;
        std::string_view contents;
        std::optional<std::vector<uint8_t>> expected;
    } const cases[] = {
        { "upper", "78DA63040000020002", one },
        { "empty", "", std::nullopt },
        { "odd", "78da6304000002000", std::nullopt },
        { "letters", "zz", std::nullopt },
        { "not_utf8", "\xff\xfe", std::nullopt },
        { "trailing", "78da6304000002000200", std::nullopt },
    };
    for (auto const& c : cases) {
        write(m_root / c.name, c.contents);
        EXPECT_EQ(store.load_bytes(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(store.load_bytes("missing"), std::nullopt);
    fs::create_directory(m_root / "a_folder");
    EXPECT_EQ(store.load_bytes("a_folder"), std::nullopt);
}

TEST_F(SettingsStoreTest, keys_that_are_not_plain_file_names_are_refused)
{
    SettingsStore const store(m_root / "settings");
    write(m_root / "outside", "78da63040000020002");
    std::string const keys[] = { "", ".", "..", "../outside", "a/b", "/etc/passwd", std::string("has\0opened", 10) };
    for (auto const& key : keys) {
        EXPECT_FALSE(store.save_bytes(key, one).ok()) << key;
        EXPECT_EQ(store.load_bytes(key), std::nullopt) << key;
    }
    EXPECT_FALSE(fs::exists(m_root / "settings"));
    EXPECT_EQ(read(m_root / "outside"), "78da63040000020002");
}

TEST_F(SettingsStoreTest, failed_save_reports_an_error_and_leaves_no_temporary_file)
{
    write(m_root / "not_a_folder", "x");
    auto const blocked = SettingsStore(m_root / "not_a_folder" / "zelo_orbyx").save_bytes("key", one);
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().message.find("not_a_folder"), std::string::npos) << blocked.error().message;

    // The rename fails when a folder sits where the file should go.
    fs::create_directory(m_root / "selected_monitor");
    fs::create_directory(m_root / "selected_monitor" / "inside");
    EXPECT_FALSE(SettingsStore(m_root).save_bytes("selected_monitor", one).ok());
    EXPECT_EQ(names_in(m_root), (std::vector<std::string> { "not_a_folder", "selected_monitor" }));
}

// Writing the file in place (truncate, then write) lets a reader see an empty or half-written file.
TEST_F(SettingsStoreTest, concurrent_reader_never_sees_a_torn_file)
{
    SettingsStore const store(m_root);
    std::vector<uint8_t> const short_value { 0x00 };
    std::vector<uint8_t> long_value(300);
    for (size_t i = 0; i < long_value.size(); ++i)
        long_value[i] = static_cast<uint8_t>(i * 7919 % 251);
    ASSERT_TRUE(store.save_bytes("selected_monitor", short_value).ok());

    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            auto const value = store.load_bytes("selected_monitor");
            if (value != short_value && value != long_value)
                torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(store.save_bytes("selected_monitor", i % 2 ? short_value : long_value).ok());
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(names_in(m_root), std::vector<std::string> { "selected_monitor" });
}

TEST_F(SettingsStoreTest, leftovers_of_killed_saves_are_removed_but_nothing_else)
{
    SettingsStore const store(m_root);
    ASSERT_TRUE(store.save_bytes("has_opened_first_time", one).ok());
    auto const own = "." + std::to_string(::getpid()) + ".";
    for (auto const* name : { ".has_opened_first_time.4242.0.tmp", ".ar.space.settings.17.3.tmp" })
        write(m_root / name, "78da");
    // Not the name of a save's temporary file, or one of this process's own saves under way.
    std::vector<std::string> const kept { ".hidden.tmp", ".key.12.tmp", ".key.x.1.tmp", ".key.1.1.tmp.bak", "key.1.1.tmp", ".key" + own + "0.tmp" };
    for (auto const& name : kept)
        write(m_root / name, "x");

    EXPECT_EQ(store.remove_leftover_temporaries(), 2u);
    auto expected = kept;
    expected.push_back("has_opened_first_time");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(m_root), expected);
    EXPECT_EQ(store.load_bytes("has_opened_first_time"), one);
}

TEST_F(SettingsStoreTest, plain_files_are_written_as_given_and_read_back_beside_the_settings)
{
    SettingsStore const store(m_root / "zelo_orbyx");
    auto const missing = store.read_file("layout.json");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(store.write_file("layout.json", "{\"displays\": [1, 2, 3]}\n").ok());
    ASSERT_TRUE(store.write_file("layout.json", "{}").ok());
    EXPECT_EQ(read(m_root / "zelo_orbyx" / "layout.json"), "{}");
    EXPECT_EQ(names_in(m_root / "zelo_orbyx"), std::vector<std::string> { "layout.json" });
    auto const text = store.read_file("layout.json");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, std::optional<std::string>("{}"));

    for (auto const* name : { "", "..", "../outside" }) {
        EXPECT_FALSE(store.write_file(name, "{}").ok()) << name;
        EXPECT_FALSE(store.read_file(name).ok()) << name;
    }
    fs::create_directory(m_root / "zelo_orbyx" / "folder.json");
    EXPECT_FALSE(store.read_file("folder.json").ok());
}

TEST(SettingsStoreDeathTest, store_without_a_directory_stops_at_first_use)
{
    SettingsStore const store;
    EXPECT_DEATH((void)store.load_bytes("has_opened_first_time"), "settings directory was set");
    EXPECT_DEATH((void)store.save_bytes("has_opened_first_time", one), "settings directory was set");
}
