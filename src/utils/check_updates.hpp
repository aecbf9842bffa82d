#pragma once

// The update checker: asks the versions endpoint whether a newer build exists for this platform.
//
// The version rules, the status text and the platform key: any thread. The request
// (fetch_versions) blocks and belongs on the background runtime.

#include <utils/update_config.hpp>

#include <zo/result.hpp>

#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelo_orbyx::utils {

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

// This build's entry in the endpoint's answer: "macos_arm" on macOS; on Linux "linux_" and the
// CPU architecture the build targets, as uname names it: "linux_x86_64", "linux_aarch64".
std::string platform_key();

// The status as the log shows it: its three digits, a space and the canonical reason phrase
// ("500 Internal Server Error"); only the digits for a status without a registered phrase.
std::string http_status_text(long status);

struct VersionsResponse {
    long status { 0 };
    // Empty unless the status is in 200 to 299: the body of a refused answer is not read.
    std::string body;
};

// Background runtime only: it blocks until the answer is in. A GET to the configured endpoint
// with exactly two headers of its own (User-Agent and X-API-KEY) over libcurl with its defaults:
// certificate verification on, no time-outs, redirects not followed. Setting `cancelled` aborts
// the transfer within about a second. Errors say what failed, never with the key.
[[nodiscard]] zo::Result<VersionsResponse> fetch_versions(const UpdateConfig& config, const std::atomic<bool>& cancelled);

}
