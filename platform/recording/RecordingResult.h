#pragma once

#include <cstdint>
#include <string>

// Result codes of the recording service. Zero is success; every failure is negative, so no
// failure can ever read as success. libburn's own message codes (small positive numbers such
// as 0x20148) are folded into kRecLibburnBase so they stay negative and recognisable.
constexpr int32_t kRecOk = 0;

constexpr int32_t RecCode(uint32_t value)
{
    return static_cast<int32_t>(value);
}

constexpr int32_t kRecFailed = RecCode(0xC0AA0201);           // generic
constexpr int32_t kRecCancelled = RecCode(0xC0AA0202);        // CancelWrite was honoured
constexpr int32_t kRecNoRecorder = RecCode(0xC0AA0203);       // no recorder bound
constexpr int32_t kRecUnknownRecorder = RecCode(0xC0AA0204);  // id names no recorder
constexpr int32_t kRecNoMedia = RecCode(0xC0AA0205);          // no disc in the drive
constexpr int32_t kRecMediaNotWritable = RecCode(0xC0AA0206); // disc cannot take data
constexpr int32_t kRecImageTooLarge = RecCode(0xC0AA0207);    // stream larger than the disc
constexpr int32_t kRecExclusiveHeld = RecCode(0xC0AA0208);    // another client holds it
constexpr int32_t kRecNotExclusive = RecCode(0xC0AA0209);     // operation needs exclusive access
constexpr int32_t kRecBadClientName = RecCode(0xC0AA020A);
constexpr int32_t kRecBadSpeed = RecCode(0xC0AA020B);
constexpr int32_t kRecStreamFailed = RecCode(0xC0AA020C);     // the data stream reported an error
constexpr int32_t kRecStreamShort = RecCode(0xC0AA020D);      // the stream ended before its size
constexpr int32_t kRecVerifyMismatch = RecCode(0xC0AA020E);   // read back differs
constexpr int32_t kRecVerifyReadFailed = RecCode(0xC0AA020F); // read back failed
constexpr int32_t kRecHostSpaceLow = RecCode(0xC0AA0210);     // image file would not fit the host
constexpr int32_t kRecFileExists = RecCode(0xC0AA0211);       // image file target exists
constexpr int32_t kRecFileCreate = RecCode(0xC0AA0212);       // image file cannot be created
constexpr int32_t kRecWriteBusy = RecCode(0xC0AA0213);        // a write is already running
constexpr int32_t kRecNotSupported = RecCode(0xC0AA0214);     // recorder cannot do this
constexpr int32_t kRecBadArgument = RecCode(0xC0AA0215);
constexpr int32_t kRecServiceDown = RecCode(0xC0AA0216); // libburn could not be started
constexpr int32_t kRecLockFailed = RecCode(0xC0AA0217);  // lock file could not be made
constexpr int32_t kRecStreamEmpty = RecCode(0xC0AA0218); // nothing to write
constexpr int32_t kRecImageBusy = RecCode(0xC0AA0219);   // another write makes this image file

// libburn message 0xNNNNN becomes kRecLibburnBase | 0xNNNNN.
constexpr uint32_t kRecLibburnBase = 0xC0B00000;
int32_t RecCodeFromLibburn(int libburnCode);
bool IsLibburnCode(int32_t code);

// Our text for a recording-service code; nullptr when the table has none. libburn codes that
// our table does not word itself answer with the last text libburn queued for them.
const char* RecordingResultText(int32_t code);

// Keeps libburn's text for a libburn code that our table does not word, so the code can be
// formatted later. Safe from any thread.
void RememberLibburnText(int32_t code, const std::string& text);
