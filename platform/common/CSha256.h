#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// SHA-256 through libcrypto's EVP interface (it uses the CPU's instructions where it can).
class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    // Starts a new digest; the object can be used for any number of them.
    void Reset();
    void Update(const void* data, size_t bytes);
    // The digest of what was given since the last Reset, as 64 lowercase hex digits.
    std::string FinishHex();

private:
    struct SContext;
    std::unique_ptr<SContext> context;
};

// What hashing a local file found.
struct SFileHash
{
    bool ok = false;
    std::string hex;   // with ok
    std::string error; // without ok: why, in words
};

// Hashes local files one after another with one digest and one read buffer, so that many small
// files cost no allocation each. One per thread.
class CFileHasher
{
public:
    // Reads of this size stay in the core's cache between the copy and the hash.
    static constexpr size_t kBlockBytes = size_t{256} << 10;

    CFileHasher();

    // Hashes the file at `path`, which must hold exactly `expectedLength` bytes from start to
    // end (a file that grows or shrinks while it is read fails). `progress` sees the bytes read
    // so far now and then; `cancel` becoming true stops the read with the error "cancelled".
    SFileHash Hash(const std::string& path, uint64_t expectedLength,
                   const std::atomic<bool>* cancel = nullptr,
                   const std::function<void(uint64_t bytesRead)>& progress = {});

    // Its digest and buffer (kBlockBytes), for bytes read some other way.
    CSha256& Sha() { return sha; }
    uint8_t* Buffer() { return buffer.get(); }

private:
    CSha256 sha;
    std::unique_ptr<uint8_t[]> buffer;
};

// One file with a hasher of its own.
SFileHash HashLocalFile(const std::string& path, uint64_t expectedLength,
                        const std::atomic<bool>* cancel = nullptr,
                        const std::function<void(uint64_t bytesRead)>& progress = {});
