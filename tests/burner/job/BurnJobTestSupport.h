#pragma once

#include "burner/job/CBurnJob.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stands in for the window: records every message with its thread and answers progress as the
// window does, from the job's cancel request.
class CTestBurnHost : public IBurnHost
{
public:
    struct SDone
    {
        int32_t code;
        std::string text;
    };

    CBurnJob* job = nullptr;
    uint64_t mediaFreeBytes = 2042187;
    SBurnSnapshot snapshot;
    // Called with each status text, on the burn thread.
    std::function<void(const std::string&)> onStatus;
    int cancelAtProgress = -1; // 1-based message that requests a cancel

    void OnBurnStatus(const std::string& text) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            statuses.push_back(text);
            hook = onStatus;
        }
        if (hook) {
            hook(text);
        }
    }
    void OnBurnDone(int32_t code, const std::string& text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        dones.push_back({code, text});
        doneThreads.push_back(std::this_thread::get_id());
        // As the window: a failure stops the job at its next check.
        if (code < 0 && job) {
            job->SetCancel(true);
        }
    }
    intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo*) override
    {
        int count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            actions.push_back(action);
            count = static_cast<int>(actions.size());
        }
        if (count == cancelAtProgress) {
            job->SetCancel(true);
        }
        return job->IsCancelRequested() ? 0 : 1;
    }
    void ShowUnknownErrorCode() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++unknownCodeBoxes;
    }
    uint64_t GetMediaFreeBytes() override { return mediaFreeBytes; }
    SBurnSnapshot TakeBurnSnapshot() override
    {
        ++snapshotsTaken;
        return snapshot;
    }
    void ShowMessage(const std::string& text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(text);
    }

    std::vector<SDone> Dones()
    {
        std::lock_guard<std::mutex> guard(lock);
        return dones;
    }
    std::vector<std::string> Statuses()
    {
        std::lock_guard<std::mutex> guard(lock);
        return statuses;
    }

    std::mutex lock;
    std::vector<std::string> statuses;
    std::vector<SDone> dones;
    std::vector<std::thread::id> doneThreads;
    std::vector<int32_t> actions;
    std::vector<std::string> messages;
    int unknownCodeBoxes = 0;
    int snapshotsTaken = 0;
};
