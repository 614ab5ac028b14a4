#include "platform/recording/RecordingResult.h"

#include <map>
#include <mutex>

namespace {

struct ResultText
{
    int32_t code;
    const char* text;
};

// Worded for the person at the burner: what went wrong and, where it helps, what to do.
constexpr ResultText kTexts[] = {
    {kRecFailed, "The recorder reported a failure."},
    {kRecCancelled, "The write was cancelled; the disc may be unusable."},
    {kRecNoRecorder, "No recorder has been chosen for this operation."},
    {kRecUnknownRecorder, "There is no recorder with this name on this machine."},
    {kRecNoMedia, "There is no disc in the recorder."},
    {kRecMediaNotWritable, "The disc in the recorder cannot be written."},
    {kRecImageTooLarge, "The data does not fit on the disc."},
    {kRecExclusiveHeld, "Another program is using the recorder."},
    {kRecNotExclusive, "The recorder must be reserved before this operation."},
    {kRecBadClientName, "The program name given to the recorder is not valid."},
    {kRecBadSpeed, "The recorder does not offer the requested write speed."},
    {kRecStreamFailed, "The data to be written could not be read."},
    {kRecStreamShort, "The data to be written ended before its announced size."},
    {kRecVerifyMismatch, "The data read back from the disc differs from the data written."},
    {kRecVerifyReadFailed, "The written data could not be read back for verification."},
    {kRecHostSpaceLow, "There is not enough free space for the image file."},
    {kRecFileExists, "The image file exists already and is not overwritten."},
    {kRecFileCreate, "The image file could not be created."},
    {kRecWriteBusy, "The recorder is busy with another write."},
    {kRecNotSupported, "The recorder does not support this operation."},
    {kRecBadArgument, "An invalid value was passed to the recorder."},
    {kRecServiceDown, "The recording library could not be started."},
    {kRecLockFailed, "The recorder's reservation file could not be made."},
    {kRecStreamEmpty, "There is no data to write."},
    // libburn's messages that users meet most, in our words.
    {RecCode(kRecLibburnBase | 0x20001), "The recorder is busy: another program has opened it."},
    {RecCode(kRecLibburnBase | 0x2000b), "The recorder was not found; it may have been removed."},
    {RecCode(kRecLibburnBase | 0x20102), "The recorder is still busy with a previous operation."},
    {RecCode(kRecLibburnBase | 0x20148), "Writing to the recorder failed."},
    {RecCode(kRecLibburnBase | 0x2014a), "The recorder could not be read."},
};

struct LibburnTexts
{
    std::mutex lock;
    std::map<int32_t, std::string> texts; // entries are never replaced: pointers stay valid
};

LibburnTexts& Remembered()
{
    static LibburnTexts remembered;
    return remembered;
}

} // namespace

int32_t RecCodeFromLibburn(int libburnCode)
{
    return RecCode(kRecLibburnBase | (static_cast<uint32_t>(libburnCode) & 0xFFFFF));
}

bool IsLibburnCode(int32_t code)
{
    return (static_cast<uint32_t>(code) & 0xFFF00000u) == kRecLibburnBase;
}

const char* RecordingResultText(int32_t code)
{
    for (const ResultText& entry : kTexts) {
        if (entry.code == code)
            return entry.text;
    }
    if (IsLibburnCode(code)) {
        LibburnTexts& remembered = Remembered();
        std::lock_guard<std::mutex> guard(remembered.lock);
        auto found = remembered.texts.find(code);
        if (found != remembered.texts.end())
            return found->second.c_str();
    }
    return nullptr;
}

void RememberLibburnText(int32_t code, const std::string& text)
{
    if (!IsLibburnCode(code) || text.empty())
        return;
    LibburnTexts& remembered = Remembered();
    std::lock_guard<std::mutex> guard(remembered.lock);
    remembered.texts.emplace(code, text.substr(0, 255)); // fits a message buffer
}
