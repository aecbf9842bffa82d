#pragma once

// EDID base blocks shaped like the ones monitors send, for the Linux back end's tests.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace zo::linux_displays::testing {

struct Shape {
    char const* maker;
    uint16_t product;
    uint32_t serial;
    // The monitor-name descriptor's 13 bytes, or nullptr for none.
    char const* name;
};

// A base block laid out as monitors send it: header, identity, a detailed timing in the first
// descriptor slot, the name (when there is one) in the second, a range-limits descriptor after it,
// and the checksum.
inline std::vector<uint8_t> edid_of(Shape shape)
{
    std::vector<uint8_t> block(128, 0);
    uint8_t const header[] = { 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00 };
    std::copy(std::begin(header), std::end(header), block.begin());
    uint16_t const maker = static_cast<uint16_t>((shape.maker[0] - 'A' + 1) << 10 | (shape.maker[1] - 'A' + 1) << 5 | (shape.maker[2] - 'A' + 1));
    block[8] = static_cast<uint8_t>(maker >> 8);
    block[9] = static_cast<uint8_t>(maker);
    block[10] = static_cast<uint8_t>(shape.product);
    block[11] = static_cast<uint8_t>(shape.product >> 8);
    for (int i = 0; i < 4; ++i)
        block[12 + i] = static_cast<uint8_t>(shape.serial >> (8 * i));
    block[16] = 12;
    block[17] = 33;
    block[18] = 1;
    block[19] = 4;
    // 148.5 MHz: 1920 x 1080 at 60 Hz.
    block[54] = 0x02;
    block[55] = 0x3a;
    if (shape.name) {
        block[72 + 3] = 0xfc;
        std::string padded = shape.name;
        std::copy(padded.begin(), padded.end(), block.begin() + 72 + 5);
    }
    block[90 + 3] = 0xfd;
    uint8_t sum = 0;
    for (size_t i = 0; i < 127; ++i)
        sum = static_cast<uint8_t>(sum + block[i]);
    block[127] = static_cast<uint8_t>(0x100 - sum);
    return block;
}

}
