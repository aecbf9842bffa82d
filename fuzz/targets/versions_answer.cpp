// The body of the versions endpoint's answer, read into an update decision as an update check does
// once the answer came with a 2xx status; the platform's entry goes through AppUpdate's reading.
//
// Checked: a body holding a NUL byte, which JSON allows nowhere, is refused as not one JSON value;
// an offered update's version is a semantic version newer than the running one, and the
// update's text form (the update page's route parameter) reads back as the same update.

#include "../support.hpp"

#include <models/app_update.hpp>
#include <updates/check_updates.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using zelo_orbyx::updates::SemanticVersion;
    using zo::fuzz::require;
    zo::fuzz::quiet_log();
    // One fixed key rather than this machine's, so the corpus reaches the entry on every machine.
    static std::string const platform_key = "linux_x86_64";
    std::string const body(reinterpret_cast<char const*>(data), size);
    auto const decision = zelo_orbyx::updates::read_versions_answer(body, platform_key);
    require(!decision.ok() || body.find('\0') == std::string::npos, "a body with a NUL byte is refused");
    if (!decision || !decision->has_value())
        return 0;
    auto const& update = **decision;
    auto const offered = SemanticVersion::parse(update.version);
    require(offered.has_value(), "an offered update has a semantic version");
    require(*offered > *SemanticVersion::parse(zelo_orbyx::models::CURRENT_VERSION), "an offered update is newer");
    auto const again = zelo_orbyx::models::AppUpdate::parse(update.to_text());
    require(again.ok() && *again == update, "an update reads back from its text form");
    return 0;
}
