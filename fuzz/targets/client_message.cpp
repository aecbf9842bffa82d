// The bytes of one read from the renderer's socket, which the hub takes as one ClientMessage.
//
// Checked: a message read from the bytes is read again, and as the same message, from both forms
// the protocol gives it: its JSON as the renderer's side writes it ("Name"), and {"Name":null}.

#include "../support.hpp"

#include <common_zox/client_message.hpp>
#include <common_zox/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    using zo::fuzz::require;
    zo::fuzz::quiet_log();
    auto const message = common_zox::read_client_message(std::string_view(reinterpret_cast<char const*>(data), size));
    if (!message)
        return 0;
    require(common_zox::read_client_message(common_zox::to_json(*message)) == message, "a message reads back from its JSON");
    auto const object = "{\"" + std::string(common_zox::variant_name(*message)) + "\":null}";
    require(common_zox::read_client_message(object) == message, "a message reads back from its object form");
    return 0;
}
