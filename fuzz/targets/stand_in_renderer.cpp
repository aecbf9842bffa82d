// What the stand-in renderer reads: the first line of the input is its launch record (the CliArgs
// JSON given after "-- --json"), the rest the byte stream the hub writes on the socket, split into
// values and read as ServerMessages the way its loop does.
//
// Checked: a launch record and a message that read write JSON that reads back and writes the same
// text again; the splitter yields the same values, the same failure and the same pending count
// whether the stream arrives at once or in small pieces, since a value may be split anywhere.

#include "../support.hpp"

#include <common_zox/cli_args.hpp>
#include <common_zox/json.hpp>
#include <common_zox/json_stream.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using zo::fuzz::require;

struct Split {
    std::vector<std::string> values;
    bool failed { false };
    size_t pending { 0 };
};

// `piece` 0 feeds the stream at once; otherwise in pieces of 1 to `piece` bytes, in turn.
Split split(std::string_view stream, size_t piece)
{
    common_zox::JsonValueSplitter splitter;
    Split out;
    size_t step = 0;
    while (!stream.empty()) {
        size_t const length = piece == 0 ? stream.size() : 1 + step++ % piece;
        splitter.feed(stream.substr(0, length));
        stream.remove_prefix(std::min(length, stream.size()));
        while (auto value = splitter.next()) {
            require(!value->empty(), "a value is never empty");
            out.values.push_back(std::move(*value));
        }
    }
    out.failed = splitter.failed();
    out.pending = splitter.pending();
    return out;
}

template<typename T, typename Read>
void check_round_trip(T const& value, Read read)
{
    auto const written = common_zox::to_json(value);
    auto const again = read(written);
    require(again.ok(), "written JSON reads back");
    require(common_zox::to_json(*again) == written, "JSON read back writes the same text");
}

}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    zo::fuzz::quiet_log();
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto const first_end = input.find('\n');
    auto const launch = input.substr(0, first_end);
    auto const stream = first_end == std::string_view::npos ? std::string_view {} : input.substr(first_end + 1);

    if (auto const args = common_zox::cli_args_from_json(launch))
        check_round_trip(*args, common_zox::cli_args_from_json);

    auto const whole = split(stream, 0);
    auto const pieces = split(stream, 7);
    require(pieces.values == whole.values, "pieces split into the same values");
    require(pieces.failed == whole.failed, "pieces fail alike");
    require(pieces.pending == whole.pending, "pieces leave the same bytes pending");
    for (auto const& value : whole.values) {
        if (auto const message = common_zox::server_message_from_json(value))
            check_round_trip(*message, common_zox::server_message_from_json);
    }
    return 0;
}
