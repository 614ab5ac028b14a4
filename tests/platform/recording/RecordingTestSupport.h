#pragma once

#include "platform/recording/Recorder.h"
#include "tests/support/CPatternStream.h"
#include "tests/support/CTempFolder.h"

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
        if (cancelWhen && cancel && cancelWhen(progress)) {
            *cancel = true;
        }
    }

private:
    std::mutex lock;
};

// A temp folder per test, also holding the recorders' lock files.
class CRecorderTempFolder : public CTempFolder
{
public:
    CRecorderTempFolder() { setenv("KORVEX_LOCK_DIR", Path("locks").c_str(), 1); }

    // What the recorders left there, lock files aside.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names = CTempFolder::Names();
        names.erase(std::remove(names.begin(), names.end(), "locks"), names.end());
        return names;
    }
};
