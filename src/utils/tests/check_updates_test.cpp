#include "update_server.hpp"

#include <utils/check_updates.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace zelo_orbyx::utils;
using zelo_orbyx::tests::Transport;
using zelo_orbyx::tests::UpdateServer;

namespace {

constexpr const char* test_key = "0123456789abcdef0123456789abcdef0123456789abcdef";

UpdateConfig config_for(const UpdateServer& server, std::string key = test_key)
{
    UpdateConfig config;
    config.versions_endpoint = server.endpoint();
    config.key = UpdateServiceKey(std::move(key));
    config.user_agent = "ZeloOrbyxTest/1.0";
    return config;
}

}

TEST(semantic_version, parses_only_exact_semantic_versions)
{
    struct {
        std::string_view text;
        bool valid;
    } cases[] = {
        { "0.0.2", true },
        { "10.20.30", true },
        { "0.0.3-beta", true },
        { "1.0.0-alpha.1", true },
        { "1.0.0-0.3.7", true },
        { "1.0.0-x-y-z.--", true },
        { "0.0.2+build.5", true },
        { "1.0.0-rc.1+build.007", true },
        { "18446744073709551615.0.0", true },
        { "v0.0.2", false },
        { "0.2", false },
        { "1", false },
        { "1.2.3.4", false },
        { "01.2.3", false },
        { "1.02.3", false },
        { "1.2.3-01", false },
        { "1.2.3-", false },
        { "1.2.3+", false },
        { "1.2.3-a..b", false },
        { "1.2.3+a_b", false },
        { " 1.2.3", false },
        { "1.2.3 ", false },
        { "1.2.-3", false },
        { "", false },
        { "18446744073709551616.0.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SemanticVersion::parse(c.text).has_value(), c.valid) << c.text;
}

TEST(semantic_version, text_form_reads_back_as_written)
{
    for (std::string_view text : { "0.0.2", "1.0.0-rc.1", "0.0.2+build.5", "1.2.3-alpha.1+exp.sha.5114f85" })
        EXPECT_EQ(SemanticVersion::parse(text)->to_string(), text);
}

TEST(semantic_version, orders_numbers_then_pre_release_then_build_metadata)
{
    // Each pair: the first is older than the second.
    struct {
        std::string_view older;
        std::string_view newer;
    } cases[] = {
        { "0.0.2", "0.0.3" },
        { "0.0.2", "0.0.3-beta" },
        { "0.0.2-rc.1", "0.0.2" },
        { "0.0.2", "0.0.2+build.5" },
        { "0.0.2+build.5", "0.0.2+build.6" },
        { "0.0.2+build.9", "0.0.2+build.10" },
        { "0.0.2+5", "0.0.2+a" },
        { "0.0.2+build", "0.0.2+build.1" },
        { "0.0.2-rc.1+build.9", "0.0.2" },
        { "0.9.9", "0.10.0" },
        { "1.9.0", "1.10.0" },
        { "1.0.0", "2.0.0" },
        { "1.0.0-alpha", "1.0.0-alpha.1" },
        { "1.0.0-alpha.1", "1.0.0-alpha.beta" },
        { "1.0.0-alpha.beta", "1.0.0-beta" },
        { "1.0.0-beta.2", "1.0.0-beta.11" },
        { "1.0.0-beta.11", "1.0.0-rc.1" },
        { "1.0.0-rc.1", "1.0.0" },
        { "1.0.0-Z", "1.0.0-a" },
    };
    for (const auto& c : cases) {
        auto older = *SemanticVersion::parse(c.older);
        auto newer = *SemanticVersion::parse(c.newer);
        EXPECT_TRUE(older < newer) << c.older << " < " << c.newer;
        EXPECT_TRUE(newer > older) << c.newer << " > " << c.older;
    }
    EXPECT_EQ(*SemanticVersion::parse("0.0.2"), *SemanticVersion::parse("0.0.2"));
    EXPECT_EQ(*SemanticVersion::parse("0.0.2+7"), *SemanticVersion::parse("0.0.2+007"));
}

TEST(http_status_text, gives_three_digits_and_the_canonical_phrase)
{
    struct {
        long status;
        std::string_view text;
    } cases[] = {
        { 500, "500 Internal Server Error" },
        { 401, "401 Unauthorized" },
        { 404, "404 Not Found" },
        { 301, "301 Moved Permanently" },
        { 203, "203 Non-Authoritative Information" },
        { 503, "503 Service Unavailable" },
        { 599, "599" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(http_status_text(c.status), c.text);
}

TEST(platform_key, names_the_system_and_the_architecture_the_build_targets)
{
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(platform_key(), "linux_x86_64");
#elif defined(__linux__) && defined(__aarch64__)
    EXPECT_EQ(platform_key(), "linux_aarch64");
#elif defined(__APPLE__)
    EXPECT_EQ(platform_key(), "macos_arm");
#else
    EXPECT_TRUE(platform_key().starts_with("linux_"));
#endif
}

class FetchVersionsTest : public testing::Test {
protected:
    std::atomic<bool> m_not_cancelled { false };
};

TEST_F(FetchVersionsTest, sends_a_get_with_exactly_the_user_agent_and_key_headers)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, R"({"linux_x86_64":{}})");

    auto response = fetch_versions(config_for(server), m_not_cancelled);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"linux_x86_64":{}})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/api/versions");
    EXPECT_EQ(requests[0]["body_length"], 0);
    std::vector<std::string> own;
    for (const auto& header : requests[0]["headers"]) {
        auto name = header[0].get<std::string>();
        if (name == "Host" || name == "Accept")
            continue;
        own.push_back(name + ": " + header[1].get<std::string>());
    }
    EXPECT_EQ(own, (std::vector<std::string> { "User-Agent: ZeloOrbyxTest/1.0", std::string("X-API-KEY: ") + test_key }));
}

TEST_F(FetchVersionsTest, refused_answer_gives_its_status_without_the_body)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(500, R"({"linux_x86_64":{"version":"9.9.9"}})");
    auto response = fetch_versions(config_for(server), m_not_cancelled);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "");

    auto wrong_key = fetch_versions(config_for(server, std::string(48, 'f')), m_not_cancelled);
    ASSERT_TRUE(wrong_key.ok()) << wrong_key.error().message;
    EXPECT_EQ(wrong_key->status, 401);
}

TEST_F(FetchVersionsTest, self_signed_certificate_is_refused)
{
    UpdateServer server(test_key, Transport::SelfSignedHttps);
    ASSERT_TRUE(server.running());
    server.answer(200, "{}");
    auto response = fetch_versions(config_for(server), m_not_cancelled);
    ASSERT_FALSE(response.ok());
    // The handshake failed, so no request reached the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetchVersionsTest, closed_port_is_an_error)
{
    UpdateConfig config;
    {
        UpdateServer server(test_key);
        ASSERT_TRUE(server.running());
        config = config_for(server);
    }
    auto response = fetch_versions(config, m_not_cancelled);
    EXPECT_FALSE(response.ok());
}

// Without cancellation a server that never answers would hold a worker of the background runtime
// for as long as it keeps the connection open.
TEST_F(FetchVersionsTest, cancelling_ends_a_transfer_the_server_never_answers)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, "{}", 3600);
    std::atomic<bool> cancelled { false };
    auto config = config_for(server);
    auto fetched = std::async(std::launch::async, [&] { return fetch_versions(config, cancelled); });
    for (int waited = 0; server.requests().empty() && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    cancelled = true;
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(fetched.get().ok());
}
