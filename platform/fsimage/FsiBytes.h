#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

// Little helpers that put numbers, dates and checksums into on-disc structures.
inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
inline void PutBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    }
}
inline void PutBoth16(uint8_t* p, uint16_t v)
{
    PutLe16(p, v);
    PutBe16(p + 2, v);
}
inline void PutBoth32(uint8_t* p, uint32_t v)
{
    PutLe32(p, v);
    PutBe32(p + 4, v);
}

inline struct tm FsiUtc(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm parts = {};
    gmtime_r(&t, &parts);
    return parts;
}

// The 7-byte date of a directory record; we write UTC.
inline void PutIsoShortDate(uint8_t* p, int64_t seconds)
{
    struct tm t = FsiUtc(seconds);
    int year = t.tm_year;
    if (year < 0) {
        year = 0;
    }
    if (year > 255) {
        year = 255;
    }
    p[0] = static_cast<uint8_t>(year);
    p[1] = static_cast<uint8_t>(t.tm_mon + 1);
    p[2] = static_cast<uint8_t>(t.tm_mday);
    p[3] = static_cast<uint8_t>(t.tm_hour);
    p[4] = static_cast<uint8_t>(t.tm_min);
    p[5] = static_cast<uint8_t>(t.tm_sec);
    p[6] = 0;
}

// The 17-byte date of a volume descriptor; zero seconds means "not specified".
inline void PutIsoLongDate(uint8_t* p, int64_t seconds)
{
    if (seconds == 0) {
        std::memset(p, '0', 16);
        p[16] = 0;
        return;
    }
    struct tm t = FsiUtc(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d00", (t.tm_year + 1900) % 10000,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::memcpy(p, text, 16);
    p[16] = 0;
}

// The 12-byte UDF timestamp: type 1 (local time) with a zero offset, i.e. UTC.
inline void PutUdfTime(uint8_t* p, int64_t seconds)
{
    struct tm t = FsiUtc(seconds);
    PutLe16(p, static_cast<uint16_t>(1u << 12));
    PutLe16(p + 2, static_cast<uint16_t>(t.tm_year + 1900));
    p[4] = static_cast<uint8_t>(t.tm_mon + 1);
    p[5] = static_cast<uint8_t>(t.tm_mday);
    p[6] = static_cast<uint8_t>(t.tm_hour);
    p[7] = static_cast<uint8_t>(t.tm_min);
    p[8] = static_cast<uint8_t>(t.tm_sec);
    p[9] = 0;
    p[10] = 0;
    p[11] = 0;
}

uint16_t FsiCrc16(const uint8_t* data, size_t length);

// Fills in a UDF descriptor tag for a descriptor of `length` bytes at block `location`.
void PutUdfTag(uint8_t* descriptor, uint16_t identifier, uint32_t location, size_t length);
