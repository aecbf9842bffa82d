// Version texts as the update checker reads them from the versions answer. The input is up to three
// texts, one a line, each also compared with the running hub's version.
//
// Checked: a version parses only from its own canonical text (to_string gives back the input, so it
// parses equal), and the order is one: reflexive, antisymmetric and transitive.

#include "../support.hpp"

#include <models/app_update.hpp>
#include <updates/check_updates.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using zelo_orbyx::updates::SemanticVersion;
using zo::fuzz::require;

std::weak_ordering reversed(std::weak_ordering order) { return 0 <=> order; }

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    zo::fuzz::quiet_log();
    std::vector<SemanticVersion> versions { *SemanticVersion::parse(zelo_orbyx::models::CURRENT_VERSION) };
    std::string_view input(reinterpret_cast<char const*>(data), size);
    for (int i = 0; i < 3 && (i == 0 || !input.empty()); ++i) {
        auto const end = input.find('\n');
        auto const text = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view {} : input.substr(end + 1);
        auto const version = SemanticVersion::parse(text);
        if (!version)
            continue;
        require(version->to_string() == text, "a version is read only from its own text");
        require(SemanticVersion::parse(version->to_string()) == version, "a version's text parses equal");
        versions.push_back(*version);
    }

    for (auto const& a : versions) {
        require((a <=> a) == 0, "a version equals itself");
        for (auto const& b : versions) {
            require((a <=> b) == reversed(b <=> a), "the order is antisymmetric");
            for (auto const& c : versions) {
                if ((a <=> b) <= 0 && (b <=> c) <= 0)
                    require((a <=> c) <= 0, "the order is transitive");
            }
        }
    }
    return 0;
}
