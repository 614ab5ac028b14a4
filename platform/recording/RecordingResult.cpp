/*
 * Turns recording-service result codes into text for the person at the burner. A fixed table words
 * the service's own codes and some libburn codes, and texts that libburn reports are remembered
 * per code so later lookups can return them. RememberLibburnText fills a process-wide,
 * mutex-guarded store, and RecordingResultText reads it through LibburnText. Table entries prefer
 * libburn's text only when they are marked to. Stored strings are never removed, so pointers
 * handed out stay valid after the lock is dropped.
 */
#include "platform/recording/RecordingResult.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <map>
#include <mutex>

namespace {

// One table row. Entries are matched by exact code, and the first match wins.
struct ResultText
{
    int32_t code;
    const char* text;
    // libburn's own text, when it gave one, says more (it carries the system's reason).
    bool libburnTextFirst = false;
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
    {kRecImageBusy, "The recorder is busy: another burn is writing this image file."},
    // libburn's messages that users meet most, in our words.
    {RecCode(kRecLibburnBase | 0x20001), "The recorder is busy: another program has opened it."},
    {RecCode(kRecLibburnBase | 0x2000b), "The recorder was not found; it may have been removed."},
    {RecCode(kRecLibburnBase | 0x20102), "The recorder is still busy with a previous operation."},
    {RecCode(kRecLibburnBase | 0x20148), "Writing to the recorder failed.", true},
    {RecCode(kRecLibburnBase | 0x2014a), "The recorder could not be read.", true},
};

// `latest` points into `store`, and equal texts share one stored string, so the store grows only
// with distinct texts.
struct LibburnTexts
{
    std::mutex lock;
    std::map<int32_t, const std::string*> latest; // the last text libburn gave for a code
    std::list<std::string> store;                 // never shrinks: pointers handed out stay valid
};

// A function-local static is built on first use, and C++ makes that first initialisation
// thread-safe.
LibburnTexts& Remembered()
{
    static LibburnTexts remembered;
    return remembered;
}

} // namespace

int32_t RecCodeFromLibburn(int libburnCode)
{
    // Keeps only the low 20 bits of libburn's code and sets the base above them, so the result is
    // negative: 0x20148 becomes 0xC0B20148.
    return RecCode(kRecLibburnBase | (static_cast<uint32_t>(libburnCode) & 0xFFFFF));
}

bool IsLibburnCode(int32_t code)
{
    // Compares the top 12 bits with the base. The service's own codes, such as 0xC0AA0201, have
    // 0xC0A there and so are not libburn codes.
    return (static_cast<uint32_t>(code) & 0xFFF00000u) == kRecLibburnBase;
}

namespace {

// Returns the last remembered text for a libburn code, or nullptr for other codes and for codes
// never remembered. The pointer is looked up under the lock but used after it, which holds because
// stored strings are never erased.
const char* LibburnText(int32_t code)
{
    if (!IsLibburnCode(code)) {
        return nullptr;
    }
    LibburnTexts& remembered = Remembered();
    std::lock_guard<std::mutex> guard(remembered.lock);
    auto found = remembered.latest.find(code);
    return found != remembered.latest.end() ? found->second->c_str() : nullptr;
}

} // namespace

const char* RecordingResultText(int32_t code)
{
    for (const ResultText& entry : kTexts) {
        if (entry.code != code) {
            continue;
        }
        // Only entries marked libburnTextFirst let a remembered libburn text replace the table's
        // wording.
        const char* libburnText = entry.libburnTextFirst ? LibburnText(code) : nullptr;
        return libburnText ? libburnText : entry.text;
    }
    // Codes missing from the table fall back to libburn's remembered text; for non-libburn codes
    // that is nullptr.
    return LibburnText(code);
}

void RememberLibburnText(int32_t code, const std::string& text)
{
    if (!IsLibburnCode(code) || text.empty()) {
        return;
    }
    std::string kept = text.substr(0, 255); // fits a message buffer
    // The cut falls inside a UTF-8 character only when the first dropped byte is a continuation
    // byte (10xxxxxx). Then the trailing continuation bytes and the character's lead byte go too.
    // For a three-byte character at bytes 253 to 255, bytes 253 and 254 are in `kept`; both are
    // removed, and 253 bytes remain.
    if (kept.size() < text.size() &&
        (static_cast<unsigned char>(text[kept.size()]) & 0xC0) == 0x80) {
        // Cut inside a character (a path's name, say): drop its first bytes too.
        while (!kept.empty() && (static_cast<unsigned char>(kept.back()) & 0xC0) == 0x80) {
            kept.pop_back();
        }
        if (!kept.empty()) {
            kept.pop_back();
        }
    }
    LibburnTexts& remembered = Remembered();
    std::lock_guard<std::mutex> guard(remembered.lock);
    // A linear search over every stored text, so an identical text is stored only once.
    auto same = std::find(remembered.store.begin(), remembered.store.end(), kept);
    if (same == remembered.store.end()) {
        remembered.store.push_back(std::move(kept));
        same = std::prev(remembered.store.end());
    }
    // Only the newest text per code is pointed at; older texts stay in the store.
    remembered.latest[code] = &*same;
}
