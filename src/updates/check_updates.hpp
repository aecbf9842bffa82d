#pragma once

// The update checker: asks the versions endpoint whether a newer build exists for this platform
// and offers it.
//
// check_update and check_app_update_with_dialog: UI thread, awaited in a task. The version rules,
// the status text and the platform key: any thread. The request itself (fetch_versions) blocks, so
// check_update runs it on a thread of its own.

#include <updates/update_config.hpp>

#include <models/app_update.hpp>

#include <platform/platform.hpp>
#include <runtime/task.hpp>
#include <zo/result.hpp>

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo_orbyx::updates {

// A semantic version: three numbers, then an optional pre-release part after "-" and an optional
// build part after "+". Build metadata takes part in the order here: 0.0.2+build.5 is newer than
// 0.0.2, because the maker marks rebuilds of a release that way.
struct SemanticVersion {
    uint64_t major { 0 };
    uint64_t minor { 0 };
    uint64_t patch { 0 };
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Nothing for a text that is not exactly a semantic version: no leading "v", no white space,
    // three numbers without leading zeros, identifiers of ASCII letters, digits and "-", numeric
    // pre-release identifiers without leading zeros.
    static std::optional<SemanticVersion> parse(std::string_view text);

    // "1.2.3-rc.1+build.5"
    std::string to_string() const;

    // Numbers first, then pre-release (a version without one ranks above the same version with
    // one), then build metadata (none ranks below some). Identifiers compare numerically when both
    // are numeric, as text when neither is, and a numeric one ranks below a non-numeric one; a
    // shorter list ranks below a longer one that starts with it.
    friend std::weak_ordering operator<=>(const SemanticVersion&, const SemanticVersion&);
    friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) { return (a <=> b) == 0; }
};

// The status as the log shows it: its three digits, a space and the canonical reason phrase
// ("500 Internal Server Error"); only the digits for a status without a registered phrase.
std::string http_status_text(long status);

struct VersionsResponse {
    long status { 0 };
    // Empty unless the status is in 200 to 299: the body of a refused answer is not read.
    std::string body;
};

// Any thread but the UI thread: it blocks until the answer is in, or for as long as the
// configuration's time-outs allow. A GET to the configured endpoint with exactly two headers of its
// own (User-Agent and X-API-KEY) over libcurl with its defaults otherwise: certificate verification
// on, redirects not followed. Setting `cancelled` aborts the transfer within about a second. Errors
// say what failed, never with the key.
[[nodiscard]] zo::Result<VersionsResponse> fetch_versions(const UpdateConfig& config, const std::atomic<bool>& cancelled);

// What an update check needs of the running hub. The root offers one to every page as a shared
// value (zo::ui::use_context<UpdateServices>()); copies share everything.
struct UpdateServices {
    std::shared_ptr<const UpdateConfig> config;
    std::shared_ptr<platform::Dialogs> dialogs;
    std::shared_ptr<platform::Opener> opener;

    friend bool operator==(const UpdateServices&, const UpdateServices&) = default;
};

// An error, none (no newer version), or the newer version's record.
using UpdateCheckResult = zo::Result<std::optional<models::AppUpdate>>;

// What the body of an answer with a 2xx status means, with the log lines the check writes for it:
// an error when the body is not one JSON value or the platform's entry is not an update record with
// a semantic version; none when the platform has no entry or its version is not newer than
// CURRENT_VERSION; else the update. check_update uses it; it is declared here so that the answer's
// reading can be exercised (fuzz/) without a server. Any thread.
UpdateCheckResult read_versions_answer(const std::string& body, const std::string& platform_key);

// Asks the versions endpoint for this platform's entry and compares its version with
// CURRENT_VERSION. Without a usable configuration no request is made: one warning says why and the
// result is an error. The request runs on a thread of its own, not on the background runtime.
// Destroying the awaiting task aborts the request, and its thread ends within about a second.
zo::runtime::Async<UpdateCheckResult> check_update(UpdateServices services);

// Opens the update page for a found update; the pages hand in their router's way of doing it.
using ShowUpdatePage = std::function<void(models::AppUpdate const&)>;

// Runs check_update; with a newer version it opens the update page with `show_page`, waits 200 ms,
// shows the "Update Available" dialog and, when its "Update" button closes it, opens the download
// address. True when a newer version was found and offered. A task owned by a page ends during the
// wait when the new route removes that page, so only the update page is shown then.
zo::runtime::Async<bool> check_app_update_with_dialog(ShowUpdatePage show_page, UpdateServices services);

// "Your current version is 0.0.2, please update to version <version>": the dialog's text and the
// update page's first line.
std::string update_message(const models::AppUpdate& update);

}
