/*
 * Runs a burn from the command line without the window: it checks the words, picks a recorder,
 * reads the inserted disc, chooses a speed, then starts the burn job and polls it until its thread
 * ends, turning interrupts into a cancel. The class is the host that the session and the job call
 * back: OnBurnStatus and SendBurnProgress feed the status lines, and OnBurnDone records the
 * outcome under doneLock, which Run reads after the join. The exit code is 0 only when a done
 * report arrived with no text and a non-negative code.
 */
#include "burner/app/CBatchBurner.h"

#include "burner/session/BurnResult.h"
#include "burner/session/ProgressText.h"
#include "platform/common/TextFormat.h"
#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/SystemRecorderService.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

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

} // namespace

// Returns the first problem as text, or an empty string when the words are usable. The checks run
// in this order: the parser's own error, an illegal option, the speed, then the image recorder's
// form.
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
    // "0X" parses to 0 and is refused here, like text that is not a number.
    if (commandLine.words.speed && ParseSpeedMultiple(*commandLine.words.speed) <= 0) {
        return "--speed takes a speed such as 8X";
    }
    if (const auto& id = commandLine.words.recorder; id && IsImageRecorderId(*id)) {
        // Drops the first six characters, the length of "image:". TYPE is the text before the next
        // colon and must name a known medium. A colon with nothing after it, as in "image:DVD+R:",
        // is refused, while "image:DVD+R" alone is accepted.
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
    : status(out, terminal, "korvex"), session(service)
{
}

CBatchBurner::~CBatchBurner() = default;

int CBatchBurner::Run(const SCommandLine& commandLine, const std::atomic<bool>& interrupted)
{
    // A fresh job for every Run, over the session's recorder service; recorder listing problems go
    // to MessageBox.
    job = std::make_unique<CBurnJob>(*this, session.RecorderService());
    session.ListRecorders([this](const std::string& text) { MessageBox(text); });
    if (!SelectRecorder(commandLine)) {
        return 1;
    }

    session.ApplyCommandLine(commandLine, *this);
    // With no volume time given, 0 is passed.
    session.SetVolumeTime(commandLine.words.volumeTime.value_or(0));
    // ChooseSpeed reads the session's speed list, so the disc has to be read before it whenever
    // applying the command line has not done so already.
    if (!session.IsDiscRead()) {
        ReadInsertedDisc();
    }
    if (!ChooseSpeed(commandLine)) {
        return 1;
    }
    if (!session.HasItems()) {
        status.Message("Nothing to burn: the list is empty");
        return 1;
    }
    if (const std::optional<std::string> folder = ImageFolderOf(commandLine)) {
        job->SetImageFolder(*folder);
    }
    // An interrupt that arrives before the burn starts ends the run here, and no job thread is
    // started.
    if (interrupted) {
        status.Message("User Canceled!");
        return 1;
    }

    {
        std::lock_guard<std::mutex> guard(doneLock);
        doneSeen = false; // only the burn's own reports count from here
    }
    job->BurnOrCancel();
    // Polls every 20 ms. An interrupt sets cancel on every pass until the job's thread stops, and
    // the job acts on it at its own next check.
    while (job->IsThreadRunning()) {
        if (interrupted) {
            job->SetCancel(true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Join comes only after the thread has stopped, and the status display is finished before the
    // outcome is read.
    job->Join();
    status.Finish();

    // The lock is held for the rest of Run while lastCode and lastText are read.
    std::lock_guard<std::mutex> guard(doneLock);
    if (!doneSeen) {
        return 1; // Burn was refused: no disc was read
    }
    // An image path is looked up only when no recorder service was passed in, a device is selected
    // and its id is an image recorder's. The path then comes from a new SystemRecorderService's
    // image destination.
    const bool toImage =
        !session.RecorderService() && session.SelectedDevice() >= 0 &&
        IsImageRecorderId(
            session.Devices()[static_cast<size_t>(session.SelectedDevice())].device->GetUniqueId());
    const std::string imagePath =
        toImage ? SystemRecorderService().ImageDestination().GetLastImagePath() : std::string();
    // The result line is written only when a result file was named, and the image path goes into
    // it only for a non-negative code. Failing to append is reported but does not change the exit
    // code.
    if (commandLine.words.result &&
        !AppendBurnResult(*commandLine.words.result,
                          BurnResultLine(lastCode, lastText, job->GetLeftOut().size(),
                                         lastCode >= 0 ? imagePath : std::string()))) {
        status.Message("Cannot write the result file " + *commandLine.words.result);
    }
    // Non-empty text was already shown by OnBurnDone. A negative code with no text is shown in
    // hex, so a code of -1 prints "0xffffffff".
    if (!lastText.empty() || lastCode < 0) {
        if (lastText.empty()) {
            status.Message(
                StrFormat("Burn failed! Error: 0x%08x", static_cast<uint32_t>(lastCode)));
        }
        return 1;
    }
    status.Message("Burn completed successfully!");
    // Scripts learn where an image recorder put its file.
    if (toImage) {
        // Escaped as every name we show: a label can hold ESC or BEL.
        std::printf("%s\n", TerminalText(imagePath).c_str());
    }
    return 0;
}

// An explicit recorder id always wins. Otherwise the first device whose id is not an image
// recorder's is taken, falling back to "image:BD-R" when every device is an image recorder or
// there are none. A negative index from FindOrAddRecorder, with its problem already sent to
// MessageBox, ends the run.
bool CBatchBurner::SelectRecorder(const SCommandLine& commandLine)
{
    std::string id;
    if (commandLine.words.recorder) {
        id = *commandLine.words.recorder;
    } else {
        id = "image:BD-R";
        for (const SRecorderEntry& entry : session.Devices()) {
            if (!IsImageRecorderId(entry.device->GetUniqueId())) {
                id = entry.device->GetUniqueId();
                break;
            }
        }
    }
    const int index =
        session.FindOrAddRecorder(id, [this](const std::string& text) { MessageBox(text); });
    if (index < 0) {
        return false;
    }
    SelectDevice(index);
    return true;
}

// The selection is cleared first, so a choice made before cannot survive. With no speed given, the
// fastest by sectorsPerSecond is taken; std::max_element returns the first of equal maximums. A
// given speed is normalized, so "8x" becomes "8X", and matched exactly against each offered text.
// If several match, the last one wins, and the full offered list goes into the refusal message.
bool CBatchBurner::ChooseSpeed(const SCommandLine& commandLine)
{
    const std::vector<SSpeedEntry>& speeds = session.Speeds();
    session.SelectSpeed(-1);
    if (speeds.empty()) {
        return true; // the burn asks for a speed, or refuses for want of a disc
    }
    if (!commandLine.words.speed) {
        auto fastest = std::max_element(speeds.begin(), speeds.end(),
                                        [](const SSpeedEntry& a, const SSpeedEntry& b) {
                                            return a.sectorsPerSecond < b.sectorsPerSecond;
                                        });
        session.SelectSpeed(static_cast<int>(fastest - speeds.begin()));
        return true;
    }
    const std::string wanted = StrFormat("%dX", ParseSpeedMultiple(*commandLine.words.speed));
    std::string offered;
    for (size_t i = 0; i < speeds.size(); ++i) {
        offered += " " + speeds[i].text;
        if (speeds[i].text == wanted) {
            session.SelectSpeed(static_cast<int>(i));
        }
    }
    if (session.SelectedSpeed() < 0) {
        status.Message("The disc cannot be written at " + wanted +
                       "; the recorder offers:" + offered);
        return false;
    }
    return true;
}

void CBatchBurner::SelectDevice(int index)
{
    session.SelectDevice(index);
}

void CBatchBurner::ReadInsertedDisc()
{
    session.ReadInsertedDisc(*this);
}

void CBatchBurner::AddListItem(std::shared_ptr<CBaseObject> item)
{
    session.AddItem(std::move(item));
}

// " (too full)" is appended to the capacity text when the session reports it overfull.
void CBatchBurner::UpdateCapacity()
{
    const SCapacity capacity = session.Capacity();
    status.Set("capacity", capacity.text + (capacity.overfull ? " (too full)" : ""));
}

SBurnSnapshot CBatchBurner::TakeBurnSnapshot()
{
    return session.TakeBurnSnapshot();
}

void CBatchBurner::OnBurnStatus(const std::string& text)
{
    // A run of "Adding ..." texts is one step.
    const std::string key = text.substr(0, text.find_first_of(" \""));
    status.Set(key, text);
}

// Stores the outcome under doneLock because Run reads it under the same lock once the job has
// joined.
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
    // Action 4 is drawn as the "writing" line with a progress fraction. The done percentage is the
    // span from the start LBA to the last written LBA over sectorCount: start 0, last 50,000 and a
    // count of 200,000 give 25, so 0.25. A negative percentage shows as "Buffer Empty" for the
    // buffer and as 0 for progress.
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
    // Returns 0 once a cancel has been requested and 1 otherwise.
    return job && job->IsCancelRequested() ? 0 : 1;
}

void CBatchBurner::ShowUnknownErrorCode()
{
    status.Message(kUnknownErrorCodeText);
}
