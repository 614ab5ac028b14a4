#pragma once

#include "platform/recording/Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Byte `offset` of the test pattern: varied enough that a shifted or repeated sector shows.
inline uint8_t PatternByte(uint64_t offset)
{
    uint64_t word = (offset / 8 + 1) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>(word >> (8 * (offset % 8)));
}

// A stream of the test pattern that can fail or run dry at a chosen byte.
class CPatternStream : public IRecordingStream
{
public:
    explicit CPatternStream(uint64_t bytes) : size(bytes) {}
    uint64_t failAt = UINT64_MAX;
    int32_t failCode = kRecStreamFailed;
    uint64_t endAt = UINT64_MAX;

    uint64_t GetSize() const override { return size; }
    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        if (position >= failAt)
            return failCode;
        uint64_t end = std::min({size, endAt, failAt});
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(bytes, end - position));
        for (uint32_t i = 0; i < count; ++i)
            buffer[i] = PatternByte(position + i);
        position += count;
        *bytesRead = count;
        return kRecOk;
    }

private:
    uint64_t size;
    uint64_t position = 0;
};

// Collects a write's events and can cancel from inside one of them.
class CEventLog : public IWriteProgressSink
{
public:
    std::vector<WriteProgress> events;
    std::vector<std::thread::id> threads;
    std::function<bool(const WriteProgress&)> cancelWhen;
    std::atomic<bool>* cancel = nullptr;

    void OnWriteProgress(const WriteProgress& progress) override
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(progress);
        threads.push_back(std::this_thread::get_id());
        if (cancelWhen && cancel && cancelWhen(progress))
            *cancel = true;
    }

private:
    std::mutex lock;
};

// A temp folder per test, also holding the recorders' lock files.
class CTempFolder
{
public:
    CTempFolder()
    {
        char pattern[] = "/tmp/korvex-rec-XXXXXX";
        path = mkdtemp(pattern);
        setenv("KORVEX_LOCK_DIR", (path + "/locks").c_str(), 1);
    }
    ~CTempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (DIR* folder = opendir(path.c_str())) {
            while (dirent* entry = readdir(folder)) {
                std::string name = entry->d_name;
                if (name != "." && name != ".." && name != "locks")
                    names.push_back(name);
            }
            closedir(folder);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

inline bool FileHoldsPattern(const std::string& path, uint64_t size)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (data.size() != size)
        return false;
    for (uint64_t i = 0; i < size; ++i) {
        if (static_cast<uint8_t>(data[i]) != PatternByte(i))
            return false;
    }
    return true;
}
