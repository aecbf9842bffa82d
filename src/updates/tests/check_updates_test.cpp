/*
 * Exercises the update check from its pure rules up to the whole awaited task: version parsing and
 * ordering, status text and platform key first, then fetch_versions against a loopback
 * UpdateServer, then check_update driven by a ManualExecutor. Each server test prepares the
 * server's answer, sends a request with a configuration pointing at that server, and compares the
 * result with the requests the server recorded or the log lines captured. The later cases stall
 * the server on purpose to pin down cancellation, time-outs, and which thread carries the request.
 * The expected outcomes rest on the running build being version 0.0.2, so the tables must change
 * along with it.
 */
#include "update_server.hpp"

#include <updates/check_updates.hpp>

#include <system/os.hpp>

#include <runtime/background.hpp>
#include <runtime/manual_executor.hpp>
#include <runtime/own_thread.hpp>
#include <runtime/task.hpp>
#include <zo/log_capture.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

using namespace zelo_orbyx::updates;
using zelo_orbyx::tests::Transport;
using zelo_orbyx::tests::UpdateServer;

namespace {

// 48 lower-case hexadecimal digits. The form matters, because
// unusable_key_makes_no_request_and_says_why_once shows that an upper-case key of the same length
// is turned down before a request is made.
constexpr const char* test_key = "0123456789abcdef0123456789abcdef0123456789abcdef";

// Time-outs keep their defaults here; tests that need short or very long ones overwrite
// config.timeouts afterwards. Passing a key other than the server's gives a well-formed request
// that the server refuses.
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
    // Some rows differ by a detail. Leading zeros are refused in a numeric pre-release identifier
    // ("-01") but allowed in build metadata ("+build.007"), and a hyphen counts as an identifier
    // character, so "x-y-z.--" is two identifiers. 18446744073709551615 is the largest uint64_t;
    // one more must be refused, not wrapped round to 0.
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
    // The optional is dereferenced unchecked, so only texts that parse belong in this list.
    for (std::string_view text : { "0.0.2", "1.0.0-rc.1", "0.0.2+build.5", "1.2.3-alpha.1+exp.sha.5114f85" })
        EXPECT_EQ(SemanticVersion::parse(text)->to_string(), text);
}

TEST(semantic_version, orders_numbers_then_pre_release_then_build_metadata)
{
    // Each pair: the first is older than the second.
    struct {
        // Rows to keep in mind: "build.9" is older than "build.10" because 9 < 10 as numbers,
        // though as text "10" sorts first. "0.0.2-rc.1+build.9" is older than "0.0.2" because the
        // pre-release part decides before build metadata is looked at. "Z" is older than "a"
        // because text compares by ASCII code, 90 against 97.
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
    // Equality is defined through the ordering, so identifiers with the same numeric value are
    // equal even when their texts differ: 7 and 007 both compare as seven.
    EXPECT_EQ(*SemanticVersion::parse("0.0.2+7"), *SemanticVersion::parse("0.0.2+007"));
}

TEST(http_status_text, gives_three_digits_and_the_canonical_phrase)
{
    // 599 has no registered phrase, so its row also checks that no trailing space is left behind
    // the digits.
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

// The expected key is picked at compile time, so a build checks just its own branch. The Apple
// branch does not look at the architecture, and a Linux build for another processor has only the
// prefix checked.
TEST(platform_key, names_the_system_and_the_architecture_the_build_targets)
{
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(zo::os::platform_key(), "linux_x86_64");
#elif defined(__linux__) && defined(__aarch64__)
    EXPECT_EQ(zo::os::platform_key(), "linux_aarch64");
#elif defined(__APPLE__)
    EXPECT_EQ(zo::os::platform_key(), "macos_arm");
#else
    EXPECT_TRUE(zo::os::platform_key().starts_with("linux_"));
#endif
}

class FetchVersionsTest : public testing::Test {
protected:
    // Stays false throughout; the test that cancels uses a flag of its own.
    std::atomic<bool> m_not_cancelled { false };
};

TEST_F(FetchVersionsTest, sends_a_get_with_exactly_the_user_agent_and_key_headers)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, R"({"linux_x86_64":{}})");

    auto response = fetch_versions(config_for(server), m_not_cancelled);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"linux_x86_64":{}})");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["path"], "/api/versions");
    EXPECT_EQ(requests[0]["body_length"], 0);
    // Host and Accept are added by libcurl itself and are skipped. Everything else is kept in
    // order of arrival, so one additional header, a changed value or a swapped order makes the
    // comparison below fail.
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
    // The body offers a newer version on purpose: a refused answer must not let it reach the
    // caller. The result is still ok(), because an HTTP refusal is an answer and not a failed
    // transfer.
    server.answer(500, R"({"linux_x86_64":{"version":"9.9.9"}})");
    auto response = fetch_versions(config_for(server), m_not_cancelled);
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->body, "");

    // The prepared 500 is still in place, yet this request gets 401: the server checks the key
    // before it gives the prepared answer.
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
    // Declared outside the block so that it outlives the server. The endpoint has to be read while
    // the server runs; once the block ends, the address points to a port nobody listens on.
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
    // The third argument delays the answer by that many seconds, here an hour, far beyond the
    // deadlines below.
    server.answer(200, "{}", 3600);
    // The fetching thread refers to this flag and to config. Both are declared before the future,
    // whose destructor waits for the thread, so they are still alive whenever the thread reads
    // them.
    std::atomic<bool> cancelled { false };
    auto config = config_for(server);
    auto fetched = std::async(std::launch::async, [&] { return fetch_versions(config, cancelled); });
    // Waits up to 2000 times 10 ms, that is 20 s, for the request to arrive. Cancelling earlier
    // could end the transfer before it was under way and would prove less.
    for (int waited = 0; server.requests().empty() && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.requests().size(), 1u);
    // Still running after another 200 ms, so it is the flag set next that ends the transfer and
    // not a quick failure.
    EXPECT_EQ(fetched.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    cancelled = true;
    ASSERT_EQ(fetched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(fetched.get().ok());
}

// However the endpoint stalls, the check ends by itself: the stall and total time-outs bound it.
TEST_F(FetchVersionsTest, a_server_that_never_answers_or_drips_its_answer_ends_the_check_by_itself)
{
    struct Case {
        char const* what;
        double delay_seconds;
        double drip_seconds;
    };
    // The two stalls differ: the first sends nothing for an hour, the second keeps sending, but
    // too slowly. At a byte every 3 s the 36-byte body alone would take about 108 s, well past the
    // 60 s deadline below, so finishing in time means that a limit stepped in.
    for (auto const& [what, delay, drip] : { Case { "never answers", 3600, 0 }, Case { "a byte every 3 s", 0, 3 } }) {
        UpdateServer server(test_key);
        ASSERT_TRUE(server.running());
        server.answer(200, R"({"linux_x86_64":{"version":"9.9.9"}})", delay, drip);
        auto config = config_for(server);
        // Short limits keep the test quick; the total of 4 s bounds a transfer even if its trickle
        // of bytes kept it from counting as stalled.
        config.timeouts = { .connect = std::chrono::seconds(1), .stalled = std::chrono::seconds(1), .total = std::chrono::seconds(4) };
        auto fetched = std::async(std::launch::async, [&] { return fetch_versions(config, m_not_cancelled); });
        ASSERT_EQ(fetched.wait_for(std::chrono::seconds(60)), std::future_status::ready) << what;
        auto const response = fetched.get();
        ASSERT_FALSE(response.ok()) << what;
        // libcurl's text for an expired time limit contains "Timeout". Looking for it tells this
        // ending from other failures, such as a refused connection.
        EXPECT_NE(response.error().message.find("Timeout"), std::string::npos) << what << ": " << response.error().message;
    }
}

namespace {

using zo::log::Level;
using zo::runtime::ManualExecutor;
using zo::runtime::Task;
using zo::runtime::TaskScope;

// messages_after_platform_line keeps only records with this target, so log lines from other parts
// of the program do not disturb the comparisons.
constexpr std::string_view checker_target = "zelo_orbyx::utils::check_updates";

nlohmann::json entry(std::string_view version)
{
    return { { "version", version }, { "url", "https://example.com/download" }, { "checksum", "abc123" }, { "changelog", "Faster.\nSafer." },
        { "releaseDate", "2025-01-01" }, { "size", "12 MB" } };
}

// Uses the key of the running build, so the same tables work on every platform. nlohmann::json
// reads the inner pair, whose first element is a string, as an object member.
std::string answer_with(std::string_view version) { return nlohmann::json { { zo::os::platform_key(), entry(version) } }.dump(); }

// The services are taken by value and so live in the coroutine's frame. `out` is a reference and
// must outlive the task; it stays empty when the task is destroyed before the check finishes,
// which the cancellation test relies on.
Task run_check(UpdateServices services, std::optional<UpdateCheckResult>& out) { out.emplace(co_await check_update(std::move(services))); }

// A check on a ManualExecutor, against a loopback server, beside a background runtime of one
// worker that the request must leave alone.
class CheckUpdateTest : public testing::Test {
protected:
    // No case leaves a request's thread behind, however it ended.
    ~CheckUpdateTest() override
    {
        // Cancelling comes first: a request with the patient time-outs could otherwise keep its
        // thread for up to ten minutes, and the wait below would give up after 30 s.
        m_scope.cancel_all();
        EXPECT_TRUE(zo::runtime::wait_for_own_threads(std::chrono::seconds(30)));
    }

    UpdateServices services_for(const UpdateServer& server, std::string key = test_key)
    {
        // No dialogs and no opener: these tests run check_update alone, which offers nothing to
        // the user.
        return { std::make_shared<const UpdateConfig>(config_for(server, std::move(key))), nullptr, nullptr };
    }

    // With time-outs far beyond any deadline of these tests, so that only the check's own handling
    // of a stalled request can end it within them.
    UpdateServices patient_services_for(const UpdateServer& server)
    {
        auto config = config_for(server);
        config.timeouts = { .connect = std::chrono::minutes(10), .stalled = std::chrono::minutes(10), .total = std::chrono::minutes(10) };
        return { std::make_shared<const UpdateConfig>(std::move(config)), nullptr, nullptr };
    }

    UpdateCheckResult check(UpdateServices services)
    {
        std::optional<UpdateCheckResult> result;
        m_scope.spawn(m_executor, run_check(std::move(services), result));
        // Runs the executor on the calling thread until the task has stored its result. EXPECT is
        // used because ASSERT would need a function returning void; the error returned below
        // stands in when the deadline passes.
        EXPECT_TRUE(m_executor.run_until([&] { return result.has_value(); }, std::chrono::seconds(30)));
        if (!result)
            return zo::make_error("no result");
        return std::move(*result);
    }

    // The checker's messages after "Checking update for <platform>".
    std::vector<std::string> messages_after_platform_line(const zo::log::ScopedCapture& capture) const
    {
        std::vector<std::string> messages;
        for (const auto& record : capture.records()) {
            if (record.target == checker_target)
                messages.push_back(std::string(zo::log::level_text(record.level)) + ": " + record.message);
        }
        std::vector<std::string> expected_start { "INFO: 🔍 Checking for updates...", "INFO: Checking update for " + zo::os::platform_key() };
        EXPECT_GE(messages.size(), 2u);
        // The size test must come first, since std::equal reads two elements from messages without
        // knowing where they end.
        if (messages.size() < 2 || !std::equal(expected_start.begin(), expected_start.end(), messages.begin()))
            ADD_FAILURE() << "the check did not start with its two lines";
        // The min keeps the start iterator inside the vector when fewer than two lines were
        // logged; that failure has already been recorded above.
        return { messages.begin() + std::min<size_t>(2, messages.size()), messages.end() };
    }

    ManualExecutor m_executor;
    zo::runtime::BackgroundRuntime m_background { 1 };
    // Declared last so that it is destroyed first, while the executor its tasks run on still
    // exists.
    TaskScope m_scope;
};

}

TEST_F(CheckUpdateTest, answers_and_log_lines_follow_the_remote_entry)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());

    // The same record as a plain list. The order carries the meaning: version, url, checksum,
    // changelog, release date, size.
    auto array_form = nlohmann::json { { zo::os::platform_key(), { "0.1.0", "https://example.com/a", "c", "Array form", "2025-02-02", "1 MB" } } }.dump();
    auto with_extra = nlohmann::json { { zo::os::platform_key(), entry("0.0.3") } };
    with_extra[zo::os::platform_key()]["signature"] = "ignored";
    auto without_size = nlohmann::json { { zo::os::platform_key(), entry("0.0.3") } };
    without_size[zo::os::platform_key()].erase("size");
    // Built as text because a json object cannot hold the same key twice. The entry's dump starts
    // with a brace, so inserting at index 1 places a second "version" member directly behind it.
    std::string const duplicate_version = "{\"" + zo::os::platform_key() + "\":" + entry("0.0.3").dump().insert(1, "\"version\":\"9.9.9\",") + "}";

    // None and Error differ: None is an ok() result without an update, Error a result that is not
    // ok(). A platform without an entry and a status of 500 both give None, although each logs an
    // ERROR line.
    enum class Outcome { Update, None, Error };
    std::vector<std::string> const newer_lines { "INFO: 📄 Changelog:\nFaster.\nSafer.", "INFO: 🔗 Download: https://example.com/download" };
    auto update_lines = [&](std::string_view version) {
        std::vector<std::string> lines { "INFO: ⬆️ Update available: v" + std::string(version) };
        lines.insert(lines.end(), newer_lines.begin(), newer_lines.end());
        return lines;
    };
    std::vector<std::string> const latest { "INFO: ✅ You are using the latest version (v0.0.2)" };
    std::vector<std::string> const not_found { "ERROR: platform not found in update list" };

    // Rows with Outcome::Error expect no lines beyond the two opening ones, since the error itself
    // carries the reason. The 204 row is an error and not None because its status is in the 2xx
    // range, so its empty body is read as an answer and is not a JSON value.
    struct {
        const char* what;
        int status;
        std::string body;
        Outcome outcome;
        std::vector<std::string> lines;
        std::string version = {};
    } cases[] = {
        { "equal", 200, answer_with("0.0.2"), Outcome::None, latest },
        { "newer pre-release", 200, answer_with("0.0.3-beta"), Outcome::Update, update_lines("0.0.3-beta"), "0.0.3-beta" },
        { "older pre-release", 200, answer_with("0.0.2-rc.1"), Outcome::None, latest },
        { "build metadata", 200, answer_with("0.0.2+build.5"), Outcome::Update, update_lines("0.0.2+build.5"), "0.0.2+build.5" },
        { "older", 200, answer_with("0.0.1"), Outcome::None, latest },
        { "leading v", 200, answer_with("v0.0.3"), Outcome::Error, {} },
        { "two numbers", 200, answer_with("0.3"), Outcome::Error, {} },
        { "not JSON", 200, "<html>busy</html>", Outcome::Error, {} },
        { "trailing garbage", 200, answer_with("0.0.3") + " x", Outcome::Error, {} },
        { "two JSON values", 200, answer_with("0.0.3") + answer_with("0.0.3"), Outcome::Error, {} },
        { "trailing white space", 200, answer_with("0.0.3") + " \n\t\r\n", Outcome::Update, update_lines("0.0.3"), "0.0.3" },
        { "other platforms only", 200, R"({"macos_arm":)" + entry("0.0.3").dump() + R"(,"windows_x64":)" + entry("0.0.3").dump() + "}", Outcome::None, not_found },
        { "answer not an object", 200, "[" + entry("0.0.3").dump() + "]", Outcome::None, not_found },
        { "extra member", 200, with_extra.dump(), Outcome::Update, update_lines("0.0.3"), "0.0.3" },
        { "array form", 200, array_form, Outcome::Update, { "INFO: ⬆️ Update available: v0.1.0", "INFO: 📄 Changelog:\nArray form", "INFO: 🔗 Download: https://example.com/a" }, "0.1.0" },
        { "entry without size", 200, without_size.dump(), Outcome::Error, {} },
        { "entry repeating a key", 200, duplicate_version, Outcome::Error, {} },
        { "entry not a record", 200, nlohmann::json { { zo::os::platform_key(), "0.0.3" } }.dump(), Outcome::Error, {} },
        { "status 500", 500, answer_with("0.0.3"), Outcome::None, { "ERROR: ❌ Failed to fetch release info. Status: 500 Internal Server Error" } },
        { "status 204", 204, "", Outcome::Error, {} },
    };
    for (const auto& c : cases) {
        server.answer(c.status, c.body);
        // A new capture for each case, so that lines from the previous check are not counted
        // again.
        zo::log::ScopedCapture capture;
        auto result = check(services_for(server));
        // Compares the whole list, so a missing, additional or reordered line fails as well.
        EXPECT_EQ(messages_after_platform_line(capture), c.lines) << c.what;
        switch (c.outcome) {
        case Outcome::Error:
            EXPECT_FALSE(result.ok()) << c.what;
            break;
        case Outcome::None:
            // ASSERT leaves the whole test here, because the next line would otherwise look into a
            // result that holds an error.
            ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
            EXPECT_FALSE(result->has_value()) << c.what;
            break;
        case Outcome::Update:
            ASSERT_TRUE(result.ok()) << c.what << ": " << result.error().message;
            ASSERT_TRUE(result->has_value()) << c.what;
            EXPECT_EQ((*result)->version, c.version) << c.what;
            break;
        }
    }
}

TEST_F(CheckUpdateTest, update_record_carries_every_field_of_the_entry)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, answer_with("1.0.0"));
    auto result = check(services_for(server));
    ASSERT_TRUE(result.ok() && result->has_value());
    EXPECT_EQ(**result, (zelo_orbyx::models::AppUpdate { "1.0.0", "https://example.com/download", "abc123", "Faster.\nSafer.", "2025-01-01", "12 MB" }));
}

TEST_F(CheckUpdateTest, wrong_key_is_refused_by_the_server_and_logged_with_its_status)
{
    // The server expects another key than the one services_for sends. Both are well formed, so the
    // request goes out and the refusal comes from the server, before its prepared answer with a
    // newer version is used.
    UpdateServer server(std::string(48, 'a'));
    ASSERT_TRUE(server.running());
    server.answer(200, answer_with("0.0.3"));
    zo::log::ScopedCapture capture;
    auto result = check(services_for(server));
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(messages_after_platform_line(capture), (std::vector<std::string> { "ERROR: ❌ Failed to fetch release info. Status: 401 Unauthorized" }));
}

TEST_F(CheckUpdateTest, refused_certificate_is_an_error_without_a_log_line)
{
    UpdateServer server(test_key, Transport::SelfSignedHttps);
    ASSERT_TRUE(server.running());
    server.answer(200, answer_with("0.0.3"));
    zo::log::ScopedCapture capture;
    auto result = check(services_for(server));
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(messages_after_platform_line(capture).empty());
}

TEST_F(CheckUpdateTest, unusable_key_makes_no_request_and_says_why_once)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    for (std::string key : { std::string(), std::string("ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789") }) {
        zo::log::ScopedCapture capture;
        auto result = check(services_for(server, key));
        EXPECT_FALSE(result.ok());
        auto messages = capture.messages();
        // Counts every captured message without filtering by target, so not even the usual
        // "Checking for updates" line may appear beside the warning.
        ASSERT_EQ(messages.size(), 1u) << key;
        EXPECT_TRUE(capture.contains(Level::Warn, messages[0]));
        EXPECT_NE(messages[0].find("update service key"), std::string::npos) << messages[0];
        // Searching for an empty string always succeeds at position 0, so the check that the key
        // is not logged makes sense only for a non-empty one.
        if (!key.empty()) {
            EXPECT_EQ(messages[0].find(key), std::string::npos);
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckUpdateTest, slow_server_keeps_the_ui_executor_running)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, answer_with("0.0.3"), 0.5);

    std::optional<UpdateCheckResult> result;
    m_scope.spawn(m_executor, run_check(services_for(server), result));
    bool other_work_ran_meanwhile = false;
    // Queued behind the check on the same executor. If the check blocked this thread for the half
    // second, the closure would run only once the result was there and would record false.
    m_executor.post([&] { other_work_ran_meanwhile = !result.has_value(); });
    ASSERT_TRUE(m_executor.run_until([&] { return result.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(other_work_ran_meanwhile);
    ASSERT_TRUE(result->ok());
    EXPECT_TRUE(result->value().has_value());
}

Task probe_background(zo::runtime::BackgroundRuntime& background, bool& done)
{
    // The value makes the round trip through a worker, so `done` becomes true only after the
    // worker has really run the function and the task has resumed.
    auto answer = [] { return 42; };
    done = co_await zo::runtime::run_on(background, answer) == 42;
}

// The background runtime serves the sockets and the USB watch with few workers (one here): a
// request to a server that accepts and never answers must not take one of them for its time-outs.
TEST_F(CheckUpdateTest, a_stalled_request_leaves_the_background_runtime_free)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, answer_with("0.0.3"), 3600);
    std::optional<UpdateCheckResult> result;
    m_scope.spawn(m_executor, run_check(patient_services_for(server), result));
    // Goes on only when the request has reached the server, so the probe below runs while the
    // request is truly stalled.
    ASSERT_TRUE(m_executor.run_until([&] { return !server.requests().empty(); }, std::chrono::seconds(30)));

    bool probed = false;
    TaskScope probes;
    probes.spawn(m_executor, probe_background(m_background, probed));
    // With a single worker, a request sitting on it would leave the probe queued until this
    // deadline. The check after it confirms that the request was still open at that time.
    EXPECT_TRUE(m_executor.run_until([&] { return probed; }, std::chrono::seconds(30)));
    EXPECT_FALSE(result.has_value());
    // The task refers to the local `result`, so it has to end before this function returns.
    m_scope.cancel_all();
}

// The request's thread outlives the task that awaited it; ending that task must end the request
// too, long before its time-outs, and the thread must let go of what it holds.
TEST_F(CheckUpdateTest, destroying_the_awaiting_task_ends_the_request_and_its_thread)
{
    UpdateServer server(test_key);
    ASSERT_TRUE(server.running());
    server.answer(200, answer_with("0.0.3"), 3600);
    auto services = patient_services_for(server);
    // Observes the configuration without owning it. The services are moved into the task below, so
    // afterwards only the task and the request's thread can keep it alive.
    std::weak_ptr<const UpdateConfig> held = services.config;

    std::optional<UpdateCheckResult> result;
    m_scope.spawn(m_executor, run_check(std::move(services), result));
    ASSERT_TRUE(m_executor.run_until([&] { return !server.requests().empty(); }, std::chrono::seconds(30)));
    // Confirms that the request has its own thread before the task is destroyed; without it the
    // wait below could succeed with nothing to wait for.
    ASSERT_EQ(zo::runtime::own_threads_running(), 1u);
    m_scope.cancel_all();

    EXPECT_TRUE(zo::runtime::wait_for_own_threads(std::chrono::seconds(30)));
    // Checked after the thread has ended, since until then it may still hold the configuration.
    EXPECT_TRUE(held.expired());
    // The finished thread must not leave work behind that would resume the destroyed task.
    EXPECT_EQ(m_executor.run_until_idle(), 0u);
    EXPECT_FALSE(result.has_value());
}
