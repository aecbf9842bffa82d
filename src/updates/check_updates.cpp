#include <updates/check_updates.hpp>

#include <system/os.hpp>

#include <runtime/channel.hpp>
#include <runtime/own_thread.hpp>
#include <zo/log.hpp>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zelo_orbyx::updates {

namespace {

constexpr std::string_view log_target = "zelo_orbyx::utils::check_updates";

bool is_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::optional<uint64_t> parse_number(std::string_view text)
{
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_without_leading_zero)
{
    std::vector<std::string> identifiers;
    for (auto identifier : split(text, '.')) {
        if (!is_identifier(identifier))
            return std::nullopt;
        if (numeric_without_leading_zero && is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0')
            return std::nullopt;
        identifiers.emplace_back(identifier);
    }
    return identifiers;
}

// Numeric identifiers compare by value whatever their length, so "10" ranks above "9" and "007"
// equals "7" in build metadata, where leading zeros are allowed.
std::weak_ordering compare_identifier(std::string_view a, std::string_view b)
{
    bool a_numeric = is_digits(a);
    bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
        if (a.size() != b.size())
            return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    return a.compare(b) <=> 0;
}

std::weak_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto order = compare_identifier(a[i], b[i]); order != 0)
            return order;
    }
    return a.size() <=> b.size();
}

}

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text)
{
    SemanticVersion version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build)
            return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (auto minus = text.find('-'); minus != std::string_view::npos) {
        auto pre_release = parse_identifiers(text.substr(minus + 1), true);
        if (!pre_release)
            return std::nullopt;
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, minus);
    }
    auto numbers = split(text, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    auto major = parse_number(numbers[0]);
    auto minor = parse_number(numbers[1]);
    auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string SemanticVersion::to_string() const
{
    auto join = [](const std::vector<std::string>& identifiers) {
        std::string text;
        for (const auto& identifier : identifiers) {
            if (!text.empty())
                text += '.';
            text += identifier;
        }
        return text;
    };
    auto text = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty())
        text += "-" + join(pre_release);
    if (!build.empty())
        text += "+" + join(build);
    return text;
}

std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b)
{
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0)
        return order;
    return compare_identifiers(a.build, b.build);
}

std::string http_status_text(long status)
{
    struct Phrase {
        long status;
        std::string_view text;
    };
    static constexpr Phrase phrases[] = {
        { 100, "Continue" },
        { 101, "Switching Protocols" },
        { 102, "Processing" },
        { 103, "Early Hints" },
        { 200, "OK" },
        { 201, "Created" },
        { 202, "Accepted" },
        { 203, "Non-Authoritative Information" },
        { 204, "No Content" },
        { 205, "Reset Content" },
        { 206, "Partial Content" },
        { 207, "Multi-Status" },
        { 208, "Already Reported" },
        { 226, "IM Used" },
        { 300, "Multiple Choices" },
        { 301, "Moved Permanently" },
        { 302, "Found" },
        { 303, "See Other" },
        { 304, "Not Modified" },
        { 305, "Use Proxy" },
        { 307, "Temporary Redirect" },
        { 308, "Permanent Redirect" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 402, "Payment Required" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 406, "Not Acceptable" },
        { 407, "Proxy Authentication Required" },
        { 408, "Request Timeout" },
        { 409, "Conflict" },
        { 410, "Gone" },
        { 411, "Length Required" },
        { 412, "Precondition Failed" },
        { 413, "Payload Too Large" },
        { 414, "URI Too Long" },
        { 415, "Unsupported Media Type" },
        { 416, "Range Not Satisfiable" },
        { 417, "Expectation Failed" },
        { 418, "I'm a teapot" },
        { 421, "Misdirected Request" },
        { 422, "Unprocessable Entity" },
        { 423, "Locked" },
        { 424, "Failed Dependency" },
        { 425, "Too Early" },
        { 426, "Upgrade Required" },
        { 428, "Precondition Required" },
        { 429, "Too Many Requests" },
        { 431, "Request Header Fields Too Large" },
        { 451, "Unavailable For Legal Reasons" },
        { 500, "Internal Server Error" },
        { 501, "Not Implemented" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
        { 505, "HTTP Version Not Supported" },
        { 506, "Variant Also Negotiates" },
        { 507, "Insufficient Storage" },
        { 508, "Loop Detected" },
        { 510, "Not Extended" },
        { 511, "Network Authentication Required" },
    };
    auto found = std::find_if(std::begin(phrases), std::end(phrases), [&](const Phrase& phrase) { return phrase.status == status; });
    if (found == std::end(phrases))
        return fmt::format("{:03}", status);
    return fmt::format("{:03} {}", status, found->text);
}

namespace {

struct Transfer {
    CURL* handle { nullptr };
    const std::atomic<bool>* cancelled { nullptr };
    std::string body;
    bool body_refused { false };
};

long response_status(CURL* handle)
{
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto status = response_status(transfer.handle);
    // The body of a refused answer is not read: ending the transfer here leaves the status only.
    if (status < 200 || status > 299) {
        transfer.body_refused = true;
        return 0;
    }
    transfer.body.append(data, size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    return transfer.cancelled->load() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}

zo::Result<VersionsResponse> fetch_versions(const UpdateConfig& config, const std::atomic<bool>& cancelled)
{
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        return zo::make_error("the HTTP client could not be started");

    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    auto key_header = "X-API-KEY: " + config.key.reveal();
    headers.reset(curl_slist_append(nullptr, key_header.c_str()));
    if (!headers)
        return zo::make_error("the request headers could not be built");

    Transfer transfer;
    transfer.handle = handle.get();
    transfer.cancelled = &cancelled;

    auto* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, config.versions_endpoint.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, config.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Signals cannot reach the right thread in a program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.timeouts.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeouts.total.count()));
    // Less than a byte a second for that long counts as stalled.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(config.timeouts.stalled.count() / 1000)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    auto code = curl_easy_perform(curl);
    if (cancelled.load())
        return zo::make_error("the request was cancelled");
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.body_refused))
        return zo::make_error(fmt::format("the request failed: {}", curl_easy_strerror(code)));

    VersionsResponse response;
    response.status = response_status(curl);
    if (response.status >= 200 && response.status <= 299)
        response.body = std::move(transfer.body);
    return response;
}

namespace {

// The platform's member of the endpoint's answer, or why there is none.
struct PlatformEntry {
    // The body is not JSON, has something other than white space after its value, or repeats the
    // platform's member or one of the six keys inside it.
    bool malformed { false };
    std::optional<nlohmann::json> member;
};

PlatformEntry find_platform_entry(const std::string& body, const std::string& key)
{
    static constexpr std::array<std::string_view, 6> record_keys { "version", "url", "checksum", "changelog", "releaseDate", "size" };
    // The parser keeps only the last of repeated keys, so repeats are counted on the way: a record
    // must hold each of its keys exactly once.
    std::string top_level_key;
    size_t platform_members = 0;
    std::map<std::string, size_t, std::less<>> record_key_counts;
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event != nlohmann::json::parse_event_t::key || !parsed.is_string())
            return true;
        const auto& name = parsed.get_ref<const std::string&>();
        if (depth == 1) {
            top_level_key = name;
            if (name == key)
                ++platform_members;
        } else if (depth == 2 && top_level_key == key) {
            if (std::find(record_keys.begin(), record_keys.end(), name) != record_keys.end())
                ++record_key_counts[name];
        }
        return true;
    };
    // The parser takes a NUL byte for the end of the text and would read only what comes before it;
    // JSON has no NUL byte outside an escape.
    if (body.find('\0') != std::string::npos)
        return { true, std::nullopt };
    auto answer = nlohmann::json::parse(body, count_keys, false);
    if (answer.is_discarded())
        return { true, std::nullopt };
    if (platform_members > 1 || std::any_of(record_key_counts.begin(), record_key_counts.end(), [](const auto& entry) { return entry.second > 1; }))
        return { true, std::nullopt };
    if (!answer.is_object())
        return {};
    auto found = answer.find(key);
    if (found == answer.end())
        return {};
    return { false, std::move(*found) };
}

}

UpdateCheckResult read_versions_answer(const std::string& body, const std::string& platform_key)
{
    auto entry = find_platform_entry(body, platform_key);
    if (entry.malformed)
        return zo::make_error("the answer is not one JSON value");
    if (!entry.member) {
        zo::log::error(log_target, "platform not found in update list");
        return std::optional<models::AppUpdate> {};
    }

    auto update = ZO_TRY(models::AppUpdate::parse(entry.member->dump()));

    auto remote = SemanticVersion::parse(update.version);
    if (!remote)
        return zo::make_error("the update's version is not a semantic version");
    auto current = SemanticVersion::parse(models::CURRENT_VERSION);
    if (!current)
        return zo::make_error("the current version is not a semantic version");

    if (*remote > *current) {
        zo::log::info(log_target, "⬆️ Update available: v{}", remote->to_string());
        zo::log::info(log_target, "📄 Changelog:\n{}", update.changelog);
        zo::log::info(log_target, "🔗 Download: {}", update.url);
        return std::optional<models::AppUpdate>(std::move(update));
    }
    zo::log::info(log_target, "✅ You are using the latest version (v{})", models::CURRENT_VERSION);
    return std::optional<models::AppUpdate> {};
}

std::string update_message(const models::AppUpdate& update)
{
    return fmt::format("Your current version is {}, please update to version {}", models::CURRENT_VERSION, update.version);
}

zo::runtime::Async<UpdateCheckResult> check_update(UpdateServices services)
{
    if (auto usable = validate_update_config(*services.config); !usable) {
        zo::log::warn(log_target, "No update check is made: {}", usable.error().message);
        co_return usable.error();
    }

    zo::log::info(log_target, "🔍 Checking for updates...");
    auto const key = zo::os::platform_key();
    zo::log::info(log_target, "Checking update for {}", key);

    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    zo::runtime::CancelOnExit cancel_on_exit(cancelled);
    // A stalling server holds the request for up to its time-outs; on a thread of its own it holds
    // no worker of the background runtime meanwhile. The thread shares only the configuration and
    // the flag, so a check destroyed mid-request leaves it nothing freed to touch.
    auto fetch = [config = services.config, cancelled] { return fetch_versions(*config, *cancelled); };
    auto response = co_await zo::runtime::run_on_own_thread(fetch);
    if (!response)
        co_return response.error();

    if (response->status < 200 || response->status > 299) {
        zo::log::error(log_target, "❌ Failed to fetch release info. Status: {}", http_status_text(response->status));
        co_return std::optional<models::AppUpdate> {};
    }

    co_return read_versions_answer(response->body, key);
}

zo::runtime::Async<bool> check_app_update_with_dialog(ShowUpdatePage show_page, UpdateServices services)
{
    auto checked = co_await check_update(services);
    if (!checked || !checked->has_value())
        co_return false;
    auto update = std::move(**checked);

    auto message = update_message(update);
    zo::log::debug(log_target, "Sending Update Page Route {}", update);
    show_page(update);

    co_await zo::runtime::sleep_for(std::chrono::milliseconds(200));

    auto [reply, answer] = zo::runtime::oneshot<platform::DialogAnswer>();
    auto sender = std::make_shared<zo::runtime::OneshotSender<platform::DialogAnswer>>(std::move(reply));
    platform::MessageDialog dialog { "Update Available", message, platform::DialogLevel::Info, { "Update" } };
    if (auto shown = services.dialogs->show(std::move(dialog), [sender](platform::DialogAnswer closed_with) { sender->send(std::move(closed_with)); }); !shown) {
        zo::log::error(log_target, "Failed to show the update dialog: {}", shown.error().message);
        co_return true;
    }
    auto closed_with = co_await answer;

    if (closed_with && *closed_with == std::optional<std::string>("Update")) {
        if (auto opened = services.opener->open_url(update.url); !opened)
            zo::log::error(log_target, "Failed to open url {}", opened.error().message);
    } else {
        zo::log::error(log_target, "Unhandled dialog option");
    }
    co_return true;
}

}
