#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads 2048-byte sectors from an image file or a drive. A block that does not read whole is
// read again sector by sector, each with a bounded number of retries while the time budget
// lasts; what still fails, and what lies past the end, is reported unreadable.
class CSectorSource
{
public:
    CSectorSource() = default;
    ~CSectorSource();
    CSectorSource(const CSectorSource&) = delete;
    CSectorSource& operator=(const CSectorSource&) = delete;

    bool Open(const std::string& path, int retries, std::chrono::seconds budget,
              std::string& error);
    // Whole sectors the source holds.
    uint64_t Sectors() const { return sectors; }
    // Reads `count` sectors into `buffer`; `unreadable[i]` is set for each that could not be
    // read (its bytes are zeros).
    void Read(uint64_t first, size_t count, uint8_t* buffer, std::vector<uint8_t>& unreadable);

private:
    bool ReadSector(uint64_t sector, uint8_t* buffer);

    int fd = -1;
    uint64_t sectors = 0;
    int retries = 0;
    std::chrono::steady_clock::time_point deadline;
};
