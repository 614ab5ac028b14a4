/*
 * Fills in the 16-byte tag that heads every UDF descriptor: its fixed fields, a CRC over the
 * descriptor body, and a checksum over the tag itself.
 */
#include "platform/fsimage/FsiBytes.h"

#include <array>

// The UDF descriptor tag (ECMA-167 3/7.2) and its CRC (7.2.6).

uint16_t FsiCrc16(const uint8_t* data, size_t length)
{
    // The table is built once, on the first call: CRC-16 with polynomial 0x1021, most significant
    // bit first, starting from 0.
    static const auto kTable = [] {
        std::array<uint16_t, 256> t{};
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t crc = static_cast<uint16_t>(i << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            }
            t[i] = crc;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

void PutUdfTag(uint8_t* d, uint16_t identifier, uint32_t location, size_t length)
{
    PutLe16(d, identifier);
    PutLe16(d + 2, 2);
    d[4] = 0;
    d[5] = 0;
    PutLe16(d + 6, 1);
    // The CRC covers only the body after the tag, so the body must be complete before this call
    // and `length` must be at least 16.
    const size_t crcLength = length - 16;
    PutLe16(d + 8, FsiCrc16(d + 16, crcLength));
    PutLe16(d + 10, static_cast<uint16_t>(crcLength));
    PutLe32(d + 12, location);
    // The checksum is the sum of tag bytes 0 to 15, skipping byte 4 itself, modulo 256. It is
    // computed last, after the location and the CRC are in place.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) {
        if (i != 4) {
            sum += d[i];
        }
    }
    d[4] = static_cast<uint8_t>(sum);
}
