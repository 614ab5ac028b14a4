#include "burner/app/CBatchBurner.h"

#include "burner/app/Capacity.h"
#include "burner/app/ProgressText.h"
#include "platform/common/TextFormat.h"
#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/SystemRecorderService.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

bool IsImageRecorderId(const std::string& id)
{
    return id.rfind("image:", 0) == 0;
}

// "8X" or "8x" or "8": the multiple; 0 when it is none.
int ParseSpeedMultiple(const std::string& text)
{
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'X' || digits.back() == 'x')) {
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(digits);
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string CheckBatchWords(const SCommandLine& commandLine)
{
    if (!commandLine.error.empty()) {
        return commandLine.error;
    }
    for (const SCommandOption& option : commandLine.options) {
        if (option.illegal) {
            return "illegal option: " + option.token;
        }
    }
    if (commandLine.words.speed && ParseSpeedMultiple(*commandLine.words.speed) <= 0) {
        return "--speed takes a speed such as 8X";
    }
    if (const auto& id = commandLine.words.recorder; id && IsImageRecorderId(*id)) {
        const std::string rest = id->substr(6);
        const size_t colon = rest.find(':');
        if (!FindImageMedium(rest.substr(0, colon)) ||
            (colon != std::string::npos && colon + 1 == rest.size())) {
            return "--recorder image:TYPE[:PATH] takes TYPE CD-R, DVD+R, DVD+R-DL, BD-R or BD-R-DL";
        }
    }
    return std::string();
}

CBatchBurner::CBatchBurner(std::FILE* out, bool terminal, IRecorderService* service)
    : status(out, terminal), recorderService(service)
{
}

CBatchBurner::~CBatchBurner() = default;

int CBatchBurner::Run(const SCommandLine& commandLine, const std::atomic<bool>& interrupted)
{
    job = std::make_unique<CBurnJob>(*this, recorderService);
    fields = DefaultBurnerFields();
    ListRecorders(recorderService, &devices, [this](const std::string& text) { MessageBox(text); });
    if (!SelectRecorder(commandLine)) {
        return 1;
    }

    ApplyCommandLine(commandLine, fields, *this);
    if (commandLine.words.noVerify) {
        fields.verifyData = false;
    }
    if (commandLine.words.eject) {
        fields.ejectWhenDone = true;
    }
    volumeTime = commandLine.words.volumeTime.value_or(0);
    if (!discRead) {
        ReadInsertedDisc();
    }
    if (!ChooseSpeed(commandLine)) {
        return 1;
    }
    if (items.empty()) {
        status.Message("Nothing to burn: the list is empty");
        return 1;
    }
    for (const SCommandOption& option : commandLine.options) {
        if (option.letter == 'f') {
            job->SetImageFolder(FolderOf(option.value));
        }
    }
    if (interrupted) {
        status.Message("User Canceled!");
        return 1;
    }

    {
        std::lock_guard<std::mutex> guard(doneLock);
        doneSeen = false; // only the burn's own reports count from here
    }
    job->BurnOrCancel();
    while (job->IsThreadRunning()) {
        if (interrupted) {
            job->SetCancel(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    job->Join();
    status.Finish();

    std::lock_guard<std::mutex> guard(doneLock);
    if (!doneSeen) {
        return 1; // Burn was refused: no disc was read
    }
    if (!lastText.empty() || lastCode < 0) {
        if (lastText.empty()) {
            status.Message(
                StrFormat("Burn failed! Error: 0x%08x", static_cast<uint32_t>(lastCode)));
        }
        return 1;
    }
    status.Message("Burn completed successfully!");
    // Scripts learn where an image recorder put its file.
    if (!recorderService && selectedDevice >= 0 &&
        IsImageRecorderId(devices[static_cast<size_t>(selectedDevice)].device->GetUniqueId())) {
        std::printf("%s\n", SystemRecorderService().ImageDestination().GetLastImagePath().c_str());
    }
    return 0;
}

bool CBatchBurner::SelectRecorder(const SCommandLine& commandLine)
{
    std::string id;
    if (commandLine.words.recorder) {
        id = *commandLine.words.recorder;
    } else {
        id = "image:BD-R";
        for (const SRecorderEntry& entry : devices) {
            if (!IsImageRecorderId(entry.device->GetUniqueId())) {
                id = entry.device->GetUniqueId();
                break;
            }
        }
    }
    const int index = FindOrAddRecorder(recorderService, &devices, id,
                                        [this](const std::string& text) { MessageBox(text); });
    if (index < 0) {
        return false;
    }
    SelectDevice(index);
    return true;
}

bool CBatchBurner::ChooseSpeed(const SCommandLine& commandLine)
{
    selectedSpeed = -1;
    if (speeds.empty()) {
        return true; // the burn asks for a speed, or refuses for want of a disc
    }
    if (!commandLine.words.speed) {
        auto fastest = std::max_element(speeds.begin(), speeds.end(),
                                        [](const SSpeedEntry& a, const SSpeedEntry& b) {
                                            return a.sectorsPerSecond < b.sectorsPerSecond;
                                        });
        selectedSpeed = static_cast<int>(fastest - speeds.begin());
        return true;
    }
    const std::string wanted = StrFormat("%dX", ParseSpeedMultiple(*commandLine.words.speed));
    std::string offered;
    for (size_t i = 0; i < speeds.size(); ++i) {
        offered += " " + speeds[i].text;
        if (speeds[i].text == wanted) {
            selectedSpeed = static_cast<int>(i);
        }
    }
    if (selectedSpeed < 0) {
        status.Message("The disc cannot be written at " + wanted +
                       "; the recorder offers:" + offered);
        return false;
    }
    return true;
}

void CBatchBurner::SelectDevice(int index)
{
    selectedDevice = index >= 0 && index < static_cast<int>(devices.size()) ? index : -1;
    discRead = false;
}

void CBatchBurner::ReadInsertedDisc()
{
    discRead = true;
    if (selectedDevice < 0) {
        OnBurnDone(0, "Error: No Burner Selected");
        return;
    }
    const SRecorderEntry& entry = devices[static_cast<size_t>(selectedDevice)];
    if (!entry.device) {
        OnBurnDone(0, "Error: No Data for selected device");
        return;
    }
    OnBurnStatus("Querying Disc Recorder...");
    SDiscReading reading;
    if (!ReadDisc(recorderService, entry.device->GetUniqueId(), &reading)) {
        return;
    }
    mediaFreeBytes = reading.mediaFreeBytes;
    if (mediaFreeBytes == 0) {
        OnBurnStatus("No valid writable disc detected in recorder");
        return;
    }
    OnBurnStatus("");
    UpdateCapacity();
    speeds = reading.speeds;
    selectedSpeed = speeds.empty() ? -1 : static_cast<int>(speeds.size()) - 1;
}

void CBatchBurner::AddListItem(std::shared_ptr<CBaseObject> item)
{
    items.push_back(std::move(item));
}

void CBatchBurner::UpdateCapacity()
{
    const SCapacity capacity =
        ::UpdateCapacity(items, fields.useJoliet, fields.useUdf, mediaFreeBytes);
    status.Set("capacity", capacity.text + (capacity.overfull ? " (too full)" : ""));
}

SBurnSnapshot CBatchBurner::TakeBurnSnapshot()
{
    SBurnSnapshot snapshot;
    snapshot.deviceSelected = selectedDevice >= 0;
    if (snapshot.deviceSelected) {
        const SRecorderEntry& entry = devices[static_cast<size_t>(selectedDevice)];
        snapshot.deviceHasData = entry.device != nullptr;
        if (entry.device) {
            snapshot.deviceUniqueId = entry.device->GetUniqueId();
        }
    }
    snapshot.writeSpeed =
        selectedSpeed >= 0 ? speeds[static_cast<size_t>(selectedSpeed)].sectorsPerSecond : 0;
    snapshot.volumeLabel = fields.volumeLabel;
    snapshot.useIso = fields.useIso;
    snapshot.useJoliet = fields.useJoliet;
    snapshot.useUdf = fields.useUdf;
    snapshot.finalizeDisc = fields.finalizeDisc;
    snapshot.verifyData = fields.verifyData;
    snapshot.ejectWhenDone = fields.ejectWhenDone;
    snapshot.mediaFreeBytes = mediaFreeBytes;
    snapshot.volumeTime = volumeTime;
    // The file list is sorted by its lines' texts.
    snapshot.items = items;
    std::stable_sort(
        snapshot.items.begin(), snapshot.items.end(),
        [](const std::shared_ptr<CBaseObject>& a, const std::shared_ptr<CBaseObject>& b) {
            return a->GetName() < b->GetName();
        });
    return snapshot;
}

void CBatchBurner::OnBurnStatus(const std::string& text)
{
    // A run of "Adding ..." texts is one step.
    const std::string key = text.substr(0, text.find_first_of(" \""));
    status.Set(key, text);
}

void CBatchBurner::OnBurnDone(int32_t code, const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(doneLock);
        doneSeen = true;
        lastCode = code;
        lastText = text;
    }
    if (!text.empty()) {
        status.Message(text);
    }
    // As the window does: a failure stops a job that is still at work at its next check.
    if (code < 0 && job) {
        job->SetCancel(true);
    }
}

intptr_t CBatchBurner::SendBurnProgress(int32_t action, const BurnProgressInfo* info)
{
    const std::string text = BurnActionText(action, *info);
    if (action == 4) {
        const int buffer = PercentOf(info->usedSystemBuffer, info->totalSystemBuffer);
        const int done =
            PercentOf(int64_t{info->lastWrittenLba} - info->startLba, info->sectorCount);
        std::string line = text;
        line += buffer < 0 ? "  Buffer Empty" : StrFormat("  Buffer: %d%%", buffer);
        line += "  " + ClockText(info->remainingTime) + " left";
        status.Set("writing", line, done < 0 ? 0.0 : done / 100.0);
    } else if (!text.empty()) {
        status.Set(StrFormat("action%d", action), text);
    }
    return job && job->IsCancelRequested() ? 0 : 1;
}

void CBatchBurner::ShowUnknownErrorCode()
{
    status.Message(kUnknownErrorCodeText);
}
