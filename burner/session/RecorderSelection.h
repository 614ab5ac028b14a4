#pragma once

#include "burner/device/CRecorderDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One line of the device list: its text and the recorder object it owns.
struct SRecorderEntry
{
    std::string text; // "%s [%s]": volume paths joined by ",", product id
    std::shared_ptr<CRecorderDevice> device;
};

// An image-file recorder ("image:TYPE[:PATH]"): its blank medium is always there.
bool IsImageRecorderId(const std::string& id);

// The machine's recorders, sorted by their text (drives before image recorders). Failures that
// the user must see go to `showError`; false when the recorder service cannot run at all.
bool ListRecorders(IRecorderService* service, std::vector<SRecorderEntry>* entries,
                   const std::function<void(const std::string&)>& showError);

// Finds the recorder `id` in the sorted `entries`, or opens it (an image file of the user's
// choosing, a drive the scan did not list) and adds it in its sorted place. Its index, or -1
// after telling `showError` why it could not be opened.
int FindOrAddRecorder(IRecorderService* service, std::vector<SRecorderEntry>* entries,
                      const std::string& id,
                      const std::function<void(const std::string&)>& showError);

// The name of a physical media type; "Unknown Media Type" for 0 and anything above 19.
std::string MediaTypeName(int32_t mediaType);

// The names of the media `device` supports, in its order, joined by ", ". False, with `text`
// untouched, when the recorder's data writer cannot be had.
bool SupportedMediaText(CRecorderDevice& device, std::string* text);

// One line of the speed list.
struct SSpeedEntry
{
    std::string text; // "%iX"
    int32_t sectorsPerSecond;
};

// The speed as a multiple of single speed, rounded to the nearest whole number.
std::string SpeedText(int32_t sectorsPerSecond, int32_t baseSpeed);

// What reading the inserted disc found.
struct SDiscReading
{
    uint64_t mediaFreeBytes = 0;
    std::vector<SSpeedEntry> speeds; // at most 20, in the recorder's order
};

// Opens a fresh recorder by `uniqueId` exclusively and reads the disc's free space and write
// speeds. False, with nothing read, when the recorder, its exclusive access or its data writer
// could not be had.
bool ReadDisc(IRecorderService* service, const std::string& uniqueId, SDiscReading* reading);
