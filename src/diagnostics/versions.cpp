#include <diagnostics/diagnostics.hpp>


#include <archive.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <spdlog/version.h>
#include <zlib.h>

#include <string_view>

namespace zelo_orbyx::diagnostics {

std::vector<LibraryVersion> library_versions(std::vector<LibraryVersion> const& window_libraries)
{
    std::vector<LibraryVersion> versions = window_libraries;
    versions.push_back({ "GLib", fmt::format("{}.{}.{}", glib_major_version, glib_minor_version, glib_micro_version) });
    if (auto const* curl = curl_version_info(CURLVERSION_NOW)) {
        versions.push_back({ "libcurl", curl->ssl_version ? fmt::format("{} ({})", curl->version, curl->ssl_version) : std::string(curl->version) });
    }
    versions.push_back({ "zlib", zlibVersion() });
    // "libarchive 3.6.2". The longer text with its compressors is built into a buffer that the
    // library never frees.
    std::string_view archive = archive_version_string();
    if (archive.starts_with("libarchive "))
        archive.remove_prefix(11);
    versions.push_back({ "libarchive", std::string(archive) });
    // These have no version to ask at run time.
    versions.push_back({ "spdlog", fmt::format("{}.{}.{} (built with)", SPDLOG_VER_MAJOR, SPDLOG_VER_MINOR, SPDLOG_VER_PATCH) });
    versions.push_back({ "fmt", fmt::format("{}.{}.{} (built with)", FMT_VERSION / 10000, FMT_VERSION / 100 % 100, FMT_VERSION % 100) });
    versions.push_back({ "nlohmann_json",
        fmt::format("{}.{}.{} (built with)", NLOHMANN_JSON_VERSION_MAJOR, NLOHMANN_JSON_VERSION_MINOR, NLOHMANN_JSON_VERSION_PATCH) });
    return versions;
}

}
