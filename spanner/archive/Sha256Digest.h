#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 from libcrypto, fed in pieces. The library uses the CPU's SHA instructions where
// there are any.
class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Starts a new digest; false when the library cannot give one.
    bool Start();
    void Add(const uint8_t* data, size_t bytes);
    Sha256Digest Finish();

private:
    struct SState;
    std::unique_ptr<SState> state;
};

// 64 lowercase hex digits.
std::string DigestHex(const Sha256Digest& digest);
