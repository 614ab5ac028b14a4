#pragma once

#include "burner/job/IBurnHost.h"
#include "burner/session/BurnerFields.h"
#include "burner/session/Capacity.h"
#include "burner/session/CommandLine.h"
#include "burner/session/RecorderSelection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What a view of the session (the window, the batch mode) shows for it and answers. The session
// calls it on the thread that feeds the session.
class IBurnerView : public IBurnHost, public ICommandLineTarget
{
public:
    // The speeds of the disc just read replaced the old ones.
    virtual void ShowSpeeds() = 0;
    // False when the recorder `uniqueId` must not be opened now (a running burn uses it): the
    // query then ends as one that could not have the recorder.
    virtual bool MayQueryRecorder(const std::string& uniqueId) = 0;
    // A query of the recorder blocks from true to false.
    virtual void ShowQueryRunning(bool running) = 0;
};

// The burner's state that the window and the batch mode both show and feed: the recorders and
// the one selected, the disc read last (free bytes, speeds), the option fields, the items to
// burn and the command line's part in them. No widgets: a view mirrors it in its controls.
class CBurnerSession
{
public:
    using ErrorSink = std::function<void(const std::string&)>;

    // `service` null: the machine's recorders and the image-file recorders.
    explicit CBurnerSession(IRecorderService* service) : recorderService(service) {}

    IRecorderService* RecorderService() const { return recorderService; }

    // The recorders, sorted; false when the recorder service cannot run at all.
    bool ListRecorders(const ErrorSink& showError);
    // Finds the recorder `id` or opens it and adds it in its sorted place; its index, or -1.
    // The selection is an index: select again after a recorder was added.
    int FindOrAddRecorder(const std::string& id, const ErrorSink& showError);
    const std::vector<SRecorderEntry>& Devices() const { return devices; }
    // The listed recorder `id`, or -1; nothing is opened.
    int FindRecorder(const std::string& id) const;
    bool IsImageRecorder(int index) const;
    // Without a drive, the image recorder whose blank medium first holds the items in whole
    // sectors, as the burn checks it (the largest when none does); -1 when a drive is listed
    // or there are no items.
    int ImageRecorderHoldingItems() const;
    // Entry `index` of the device list; none when out of range.
    void SelectDevice(int index);
    int SelectedDevice() const { return selectedDevice; }
    bool IsDiscRead() const { return discRead; }

    // Reads the selected recorder's disc: its free space and speeds (the fastest selected).
    // What goes wrong is reported to `view` as the burn's reports are.
    void ReadInsertedDisc(IBurnerView& view);
    uint64_t MediaFreeBytes() const { return mediaFreeBytes; }
    const std::vector<SSpeedEntry>& Speeds() const { return speeds; }
    // Line `index` of the speed list; none when out of range.
    void SelectSpeed(int index);
    int SelectedSpeed() const { return selectedSpeed; }

    SBurnerFields& Fields() { return fields; }
    const SBurnerFields& Fields() const { return fields; }
    // The image's times (seconds since 1970); 0 = the time of the burn.
    void SetVolumeTime(int64_t seconds) { volumeTime = seconds; }

    // The items to burn, in the order they were added.
    void AddItem(std::shared_ptr<CBaseObject> item) { items.push_back(std::move(item)); }
    void RemoveItem(const CBaseObject* item);
    bool HasItems() const { return !items.empty(); }
    // The items as the file list shows them: sorted by name, equal names in the order added.
    std::vector<std::shared_ptr<CBaseObject>> SortedItems() const;
    // What the capacity display shows for the items against the disc last read.
    SCapacity Capacity() const;

    // The command line's options in order (through `view`), then the batch words that set
    // fields (--no-verify, --eject, --rockridge, --no-rockridge).
    void ApplyCommandLine(const SCommandLine& commandLine, ICommandLineTarget& view);

    // What a burn is to use, as the session stands.
    SBurnSnapshot TakeBurnSnapshot() const;
    // The image file the last successful burn wrote, when the recorder of the last snapshot is
    // one of the machine's image recorders; "" otherwise.
    std::string ImageWritten() const;

private:
    IRecorderService* recorderService;
    SBurnerFields fields = DefaultBurnerFields();
    std::vector<SRecorderEntry> devices;
    int selectedDevice = -1;
    bool discRead = false; // for the device now selected
    uint64_t mediaFreeBytes = 0;
    std::vector<SSpeedEntry> speeds;
    int selectedSpeed = -1;
    std::vector<std::shared_ptr<CBaseObject>> items;
    int64_t volumeTime = 0;
};

// The folder of the last list the f option names, where an image recorder writes its image;
// none without an f option.
std::optional<std::string> ImageFolderOf(const SCommandLine& commandLine);
