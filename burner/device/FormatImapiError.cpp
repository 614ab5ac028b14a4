/*
 * Turns a result code into one line for the user: the recording service's text first, then the
 * image builder's, and the installed box when neither has a text that fits.
 */
#include "burner/device/FormatImapiError.h"

#include "platform/fsimage/FsImageResult.h"
#include "platform/recording/RecordingResult.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<IUnknownErrorCodeBox*> unknownCodeBox{nullptr};

// Texts are taken into a buffer of 256 characters: longer ones count as unknown.
constexpr size_t kTextBuffer = 256;

const char* Fitting(const char* text)
{
    // A null text, or one of 256 characters or more, gives null, so the next table is tried.
    return text && std::strlen(text) < kTextBuffer ? text : nullptr;
}

} // namespace

void SetUnknownErrorCodeBox(IUnknownErrorCodeBox* box)
{
    unknownCodeBox = box;
}

std::string FormatImapiError(const std::string& prefix, int32_t code)
{
    const char* text = Fitting(RecordingResultText(code));
    if (!text) {
        text = Fitting(FsImageResultText(code));
    }
    if (!text) {
        if (IUnknownErrorCodeBox* box = unknownCodeBox.load()) {
            box->ShowUnknownErrorCode();
        }
        text = "";
    }
    return prefix + ": " + text;
}
