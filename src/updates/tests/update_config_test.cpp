/*
 * Exercises the loading and the validation of the update settings. The loading tests share a
 * fixture that makes a temporary folder and puts a map in the place of the process environment, so
 * variables set on the machine play no part. A test writes the file, fills the map and calls
 * load(), and may change either and load again, since each load starts from scratch. The
 * validation test starts from a usable config and breaks one setting per case. Log and error texts
 * are also searched for the key.
 */
#include <updates/update_config.hpp>

#include <zo/log_capture.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <sys/stat.h>

using namespace zelo_orbyx::updates;
namespace fs = std::filesystem;

namespace {

// 48 digits, so well_formed() accepts it. The leak checks below search messages for exactly this
// text.
constexpr const char* good_key = "00112233445566778899aabbccddeeff0011223344556677";

// A settings folder of its own and an environment the test fills in.
class UpdateConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string, and the folder's
        // name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "zo_update_config_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_directory = pattern;
    }
    void TearDown() override { fs::remove_all(m_directory); }

    // The stream is a temporary and closes at the end of the statement, so the text is on file
    // before load() runs. Binary mode and the view's own length let a NUL byte through unchanged.
    void write_file(std::string_view text) { std::ofstream(m_directory / "update.json", std::ios::binary) << text; }

    UpdateConfig load()
    {
        // The lookup reads m_environment while loading runs, so a test can refill the map between
        // two calls of load().
        return load_update_config(m_directory, [this](const char* name) -> std::optional<std::string> {
            auto found = m_environment.find(name);
            // A name that is not in the map counts as unset. A name mapped to "" is handed on as
            // set but empty, which the loader has to treat as unset itself.
            if (found == m_environment.end())
                return std::nullopt;
            return found->second;
        });
    }

    fs::path m_directory;
    std::map<std::string, std::string> m_environment;
};

// Passes validation as it stands, so a case that changes one setting fails for that setting alone.
UpdateConfig usable_config()
{
    UpdateConfig config;
    config.versions_endpoint = "https://updates.example.com/api/versions";
    config.key = UpdateServiceKey(good_key);
    config.user_agent = std::string(default_user_agent);
    return config;
}

}

TEST(update_service_key, is_well_formed_only_as_48_lowercase_hex_digits)
{
    // The rows with upper case, with a final g and with a leading space all keep the length at 48,
    // so the digit check has to refuse them; the rows of 47 and 49 letters test the length.
    struct {
        std::string key;
        bool valid;
    } cases[] = {
        { good_key, true },
        { std::string(48, '0'), true },
        { std::string(47, 'a'), false },
        { std::string(49, 'a'), false },
        { "00112233445566778899AABBCCDDEEFF0011223344556677", false },
        { "00112233445566778899aabbccddeeff001122334455667g", false },
        { " 0112233445566778899aabbccddeeff0011223344556677", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateServiceKey(c.key).well_formed(), c.valid) << c.key;
}

TEST_F(UpdateConfigTest, reads_the_file_and_lets_the_environment_win)
{
    // "other" is a member the loader does not know. Its value is a number, which shows that the
    // string check covers the known members only.
    write_file(R"({"versions_endpoint":"https://a.example/api/versions","update_service_key":")" + std::string(good_key)
        + R"(","user_agent":"FromFile/1","contact_url":"https://a.example/","other":1})");
    auto from_file = load();
    EXPECT_EQ(from_file.versions_endpoint, "https://a.example/api/versions");
    EXPECT_EQ(from_file.key.reveal(), good_key);
    EXPECT_EQ(from_file.user_agent, "FromFile/1");
    EXPECT_EQ(from_file.contact_url, "https://a.example/");

    // The file from above is still in the folder, so this load sees both sources and shows which
    // one wins.
    m_environment = {
        { update_endpoint_variable, "https://b.example/api/versions" },
        { update_key_variable, std::string(48, 'e') },
        { update_user_agent_variable, "FromEnvironment/2" },
        { contact_url_variable, "" },
    };
    auto overridden = load();
    EXPECT_EQ(overridden.versions_endpoint, "https://b.example/api/versions");
    EXPECT_EQ(overridden.key.reveal(), std::string(48, 'e'));
    EXPECT_EQ(overridden.user_agent, "FromEnvironment/2");
    // An empty variable does not blank out the file's value.
    EXPECT_EQ(overridden.contact_url, "https://a.example/");
}

TEST_F(UpdateConfigTest, without_file_or_environment_nothing_is_configured_but_the_user_agent)
{
    auto config = load();
    EXPECT_TRUE(config.versions_endpoint.empty());
    EXPECT_TRUE(config.key.empty());
    EXPECT_EQ(config.user_agent, default_user_agent);
    EXPECT_TRUE(config.contact_url.empty());
    // Validation stops at the missing key here; the default user agent alone does not make a
    // usable config.
    EXPECT_FALSE(validate_update_config(config).ok());
}

TEST_F(UpdateConfigTest, unusable_file_is_ignored_with_a_warning_that_never_shows_the_key)
{
    // Each text holds a well-formed key, so a loader that kept what it could from a bad file would
    // be found out by a non-empty key. The first text is valid JSON with one member of the wrong
    // type, the second is an array, and the last two have text after the object.
    for (std::string text : {
             std::string(R"({"update_service_key":")") + good_key + R"(","versions_endpoint":42})",
             std::string(R"(["update_service_key",")") + good_key + R"("])",
             std::string(R"({"update_service_key":")") + good_key + R"("} trailing)",
             // JSON has no NUL byte; read up to one, what came after would be dropped unseen.
             std::string(R"({"update_service_key":")") + good_key + R"("})" + std::string(1, '\0') + "trailing",
         }) {
        // Made anew in each round, so the count of one warning below belongs to a single load.
        zo::log::ScopedCapture capture;
        write_file(text);
        auto config = load();
        EXPECT_TRUE(config.key.empty()) << text;
        auto warnings = capture.messages(zo::log::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u) << text;
        EXPECT_NE(warnings[0].find("update.json"), std::string::npos);
        for (const auto& message : capture.messages())
            EXPECT_EQ(message.find(good_key), std::string::npos);
    }
}

// A FIFO in its place once held the start-up for ever: opening it waits for a writer.
TEST_F(UpdateConfigTest, a_fifo_or_a_folder_in_place_of_the_file_is_ignored_with_a_warning)
{
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not share one initializer list.
    for (auto make : { +[](fs::path const& path) { return mkfifo(path.c_str(), 0600) == 0; },
             +[](fs::path const& path) { return fs::create_directory(path); } }) {
        // Both rounds use the same folder, so the FIFO of the first must go before a folder can
        // take its name.
        fs::remove_all(m_directory / "update.json");
        ASSERT_TRUE(make(m_directory / "update.json"));
        zo::log::ScopedCapture capture;
        // The key comes from the environment, which shows that an unusable file does not keep the
        // other source from being read.
        m_environment = { { update_key_variable, good_key } };
        EXPECT_EQ(load().key.reveal(), good_key);
        auto const warnings = capture.messages(zo::log::Level::Warn);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("update.json: it is not a regular file"), std::string::npos) << warnings[0];
    }
}

TEST_F(UpdateConfigTest, contact_address_other_than_http_is_dropped)
{
    zo::log::ScopedCapture capture;
    m_environment = { { contact_url_variable, "file:///etc/passwd" } };
    EXPECT_EQ(load().contact_url, "");
    EXPECT_EQ(capture.messages(zo::log::Level::Warn).size(), 1u);
}

TEST(validate_update_config, names_what_is_missing_and_never_the_key)
{
    EXPECT_TRUE(validate_update_config(usable_config()).ok());

    struct {
        const char* what;
        void (*change)(UpdateConfig&);
        std::string_view reason;
    } cases[] = {
        { "no key", [](UpdateConfig& c) { c.key = {}; }, "no update service key" },
        { "upper-case key", [](UpdateConfig& c) { c.key = UpdateServiceKey("00112233445566778899AABBCCDDEEFF0011223344556677"); }, "not 48 lowercase hexadecimal digits" },
        { "short key", [](UpdateConfig& c) { c.key = UpdateServiceKey("abc123"); }, "not 48 lowercase hexadecimal digits" },
        { "no endpoint", [](UpdateConfig& c) { c.versions_endpoint.clear(); }, "no versions endpoint" },
        { "plain http", [](UpdateConfig& c) { c.versions_endpoint = "http://updates.example.com/api/versions"; }, "must be an https address" },
        { "loopback user part", [](UpdateConfig& c) { c.versions_endpoint = "http://127.0.0.1@updates.example.com/api/versions"; }, "must be an https address" },
        { "other scheme", [](UpdateConfig& c) { c.versions_endpoint = "ftp://updates.example.com/api/versions"; }, "must be an https address" },
        { "empty user agent", [](UpdateConfig& c) { c.user_agent.clear(); }, "user-agent" },
    };
    for (const auto& c : cases) {
        auto config = usable_config();
        c.change(config);
        auto result = validate_update_config(config);
        // Ends the test on an unexpected success, because the lines below read result.error(),
        // which needs a failed result.
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_NE(result.error().message.find(c.reason), std::string::npos) << c.what << ": " << result.error().message;
        EXPECT_EQ(result.error().message.find(good_key), std::string::npos) << c.what;
        // The upper-case key does not contain good_key, so a piece of it is searched for
        // separately.
        EXPECT_EQ(result.error().message.find("AABBCCDD"), std::string::npos) << c.what;
    }

    // Plain http passes for the three loopback hosts, with or without a port. The last address
    // shows that the case of scheme and host does not matter.
    for (std::string endpoint : { "http://127.0.0.1:8080/api/versions", "http://localhost/api/versions", "http://[::1]:1/api/versions", "HTTPS://Updates.Example.com/api/versions" }) {
        auto config = usable_config();
        config.versions_endpoint = endpoint;
        EXPECT_TRUE(validate_update_config(config).ok()) << endpoint;
    }
}
