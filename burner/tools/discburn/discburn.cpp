// discburn: lists the recorders, shows a disc, and writes an image file through the burner's
// device layer, so the layer can be used and checked on its own.

#include "burner/device/CDiscFormatData.h"
#include "burner/device/CRecorderCatalog.h"
#include "burner/device/CRecorderDevice.h"
#include "burner/device/FormatImapiError.h"
#include "burner/session/RecorderSelection.h"
#include "platform/common/EndSignals.h"
#include "platform/common/ProgramVersion.h"
#include "platform/common/TempCleanup.h"
#include "platform/common/TextFormat.h"
#include "platform/recording/ImageFileRecorder.h"
#include "platform/recording/SystemRecorderService.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kClientName = "Korvex";

// Printed to stdout for --help, and to stderr with exit status 2 for any bad argument list.
const char* kUsage =
    "usage: discburn --list\n"
    "       discburn --recorder ID --info\n"
    "       discburn --recorder ID [--speed N] [--no-close] [--verify] [--eject] IMAGE\n"
    "       discburn --version | --help | -h\n"
    "ID is a device path (/dev/sr0) or image:TYPE[:PATH], TYPE one of CD-R, DVD+R, DVD+R-DL,\n"
    "BD-R, BD-R-DL; image:TYPE:PATH writes the image file PATH.\n"
    "The manual page discburn(1) tells more.\n";

// Atomic because OnEndSignal reads and writes these at any moment, asynchronously to the burn and
// its progress calls.
std::atomic<bool> interrupted{false};
std::atomic<bool> burning{false};

// During a write a signal cancels it, so no half-written image is left; otherwise it ends the
// program at once, leaving no temporary file.
void OnEndSignal(int received)
{
    // Outside a burn the program exits with 128 plus the signal number, so Ctrl+C gives 130; _Exit
    // skips atexit handlers and stream flushing.
    if (!burning) {
        RemoveTempFilesNow();
        std::_Exit(128 + received);
    }
    // Only recorded here; CTerminalProgress turns it into a cancel answer at the writer's next
    // progress call.
    interrupted = true;
}

std::string Clock(int32_t seconds)
{
    // Example: 125 gives "2:05", and 0 or a negative estimate gives "0:00".
    return seconds <= 0 ? "0:00" : StrFormat("%d:%02d", seconds / 60, seconds % 60);
}

// The image file, read front to back by the writer.
class CFileStream : public IRecordingStream
{
public:
    // Takes ownership of the descriptor, which the destructor closes; size is the file size found
    // when the file was opened.
    explicit CFileStream(int descriptor, uint64_t bytes) : fd(descriptor), size(bytes) {}
    ~CFileStream() override { close(fd); }
    uint64_t GetSize() const override { return size; }
    int32_t Read(uint8_t* buffer, uint32_t bytes, uint32_t* bytesRead) override
    {
        *bytesRead = 0;
        // Loops because read may return fewer bytes than asked. Only end of file stops it short,
        // so a partial last block comes back as kRecOk with the smaller count.
        while (*bytesRead < bytes) {
            ssize_t count = read(fd, buffer + *bytesRead, bytes - *bytesRead);
            // A read broken by a signal, such as the Ctrl+C that cancels, is retried.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                return kRecStreamFailed;
            }
            if (count == 0) {
                break;
            }
            *bytesRead += static_cast<uint32_t>(count);
        }
        return kRecOk;
    }

private:
    int fd;
    uint64_t size;
};

// Stands in for the window: draws one self-overwriting line on a terminal and answers 0 once
// the user has pressed Ctrl+C.
class CTerminalProgress : public IBurnProgressWindow
{
public:
    // Without a terminal nothing is drawn, yet the cancel answer below still works.
    CTerminalProgress() : terminal(isatty(STDERR_FILENO) == 1) {}
    ~CTerminalProgress() override { EndLine(); }

    intptr_t SendBurnProgress(int32_t action, const BurnProgressInfo* info) override
    {
        if (terminal) {
            std::string line;
            switch (action) {
            case 4: {
                // Example: start 0, last written 1500 and 3000 sectors give 50%; a sector count of
                // 0 shows 0% instead of dividing.
                int64_t done = info->lastWrittenLba - info->startLba;
                int percent =
                    info->sectorCount > 0 ? static_cast<int>(done * 100 / info->sectorCount) : 0;
                int buffer = info->totalSystemBuffer > 0
                                 ? static_cast<int>(int64_t{info->usedSystemBuffer} * 100 /
                                                    info->totalSystemBuffer)
                                 : 0;
                line = StrFormat("Writing %3d%%  buffer %3d%%  %s left", percent, buffer,
                                 Clock(info->remainingTime).c_str());
                break;
            }
            case 5:
                line = "Finalizing...";
                break;
            case 7:
                line = "Verifying...";
                break;
            case 6:
                line = "Completed";
                break;
            default:
                line = "Preparing...";
            }
            // The carriage return goes back to the line's start, and padding to 60 columns covers
            // any longer text drawn before.
            std::fprintf(stderr, "\r%-60s", line.c_str());
            drawn = true;
        }
        return interrupted ? 0 : 1;
    }

    // Ends a drawn line once; drawn is reset, so the destructor adds no second newline after an
    // explicit call.
    void EndLine()
    {
        if (drawn) {
            std::fputc('\n', stderr);
        }
        drawn = false;
    }

private:
    bool terminal;
    bool drawn = false;
};

class CStderrUnknownCode : public IUnknownErrorCodeBox
{
public:
    void ShowUnknownErrorCode() override
    {
        std::fprintf(stderr, "discburn: %s\n", kUnknownErrorCodeText);
    }
};

// Always returns exit status 1; the code prints as unsigned hex, so a negative result shows its
// full 32-bit pattern.
int Fail(const std::string& text, int32_t code)
{
    std::fprintf(stderr, "discburn: 0x%08x %s\n", static_cast<uint32_t>(code), text.c_str());
    return 1;
}

// Prints one tab-separated line of id and display text per recorder, in catalog order; ids that
// are empty or fail to initialise are skipped without a message.
int ListRecorders()
{
    CRecorderCatalog catalog;
    if (!catalog.Initialize()) {
        return Fail(catalog.GetErrorMessage(), catalog.GetLastResult());
    }
    int32_t count = catalog.GetCount();
    if (count == 0 && catalog.GetLastResult() < 0) {
        return Fail(catalog.GetErrorMessage(), catalog.GetLastResult());
    }
    for (int32_t i = 0; i < count; ++i) {
        std::string id = catalog.GetDeviceUniqueId(i);
        if (id.empty()) {
            continue;
        }
        CRecorderDevice device;
        if (!device.Initialize(id)) {
            continue;
        }
        std::printf("%s\t%s\n", id.c_str(), device.GetDisplayLine().c_str());
    }
    return 0;
}

struct Options
{
    bool list = false;
    bool info = false;
    std::string recorder;
    int speedMultiple = -1; // -1: fastest
    bool close = true;
    bool verify = false;
    bool eject = false;
    std::string image;
};

bool ParseSpeed(const std::string& text, int* multiple)
{
    // Accepts "8", "8X" or "8x"; at most four digits keeps stoi from overflowing, and 0 is
    // refused.
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'X' || digits.back() == 'x')) {
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 4 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *multiple = std::stoi(digits);
    return *multiple > 0;
}

bool IsOption(const std::string& argument)
{
    // A lone "-" is no option, so it can name the image.
    return argument.size() > 1 && argument[0] == '-';
}

// 0 on success, else the exit status for bad arguments.
int ParseArguments(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                return false;
            }
            *out = argv[++i];
            return true;
        };
        if (argument == "--list") {
            options->list = true;
        } else if (argument == "--info") {
            options->info = true;
        } else if (argument == "--recorder") {
            if (!value(&options->recorder) || options->recorder.empty()) {
                return 2;
            }
        } else if (argument == "--speed") {
            std::string speed;
            if (!value(&speed) || !ParseSpeed(speed, &options->speedMultiple)) {
                return 2;
            }
        } else if (argument == "--no-close") {
            options->close = false;
        } else if (argument == "--verify") {
            options->verify = true;
        } else if (argument == "--eject") {
            options->eject = true;
        } else if (argument == "--") {
            // "--" must be followed by exactly one argument, the last, and no image may have been
            // given before it.
            if (i + 1 != argc - 1 || !options->image.empty()) {
                return 2;
            }
            options->image = argv[++i];
        } else if (!IsOption(argument) && options->image.empty()) {
            options->image = argument;
        } else {
            // An unknown option or a second image.
            return 2;
        }
    }
    // --list stands alone: a recorder, --info or an image with it is an error, while --speed and
    // the other flags are accepted and ignored.
    if (options->list) {
        return options->recorder.empty() && !options->info && options->image.empty() ? 0 : 2;
    }
    // Both --info and writing need a recorder; --info forbids an image and writing requires one.
    if (options->recorder.empty()) {
        return 2;
    }
    if (options->info) {
        return options->image.empty() ? 0 : 2;
    }
    return options->image.empty() ? 2 : 0;
}

// Opens the recorder exclusively and its data writer, as the burner does.
struct OpenedRecorder
{
    // The destructor body runs before the members are destroyed, so access is released while both
    // still exist; format, declared last, is then destroyed before device.
    CRecorderDevice device;
    CDiscFormatData format;
    // Set only once acquisition has succeeded, so a failed open never releases access it did not
    // hold.
    bool exclusive = false;
    ~OpenedRecorder()
    {
        if (exclusive) {
            device.ReleaseExclusiveAccess();
        }
    }
};

// Returns 0 or Fail's status, so callers can return it directly; after a failure the
// OpenedRecorder's destructor still releases anything acquired.
int OpenRecorder(const std::string& id, OpenedRecorder* opened)
{
    if (!opened->device.Initialize(id)) {
        return Fail("Failed to initialize recorder - Unique ID:" + id,
                    opened->device.GetLastResult());
    }
    if (!opened->device.AcquireExclusiveAccess(true, kClientName)) {
        int32_t code = opened->device.GetLastResult();
        std::string owner = opened->device.GetExclusiveAccessOwner();
        std::string text = FormatImapiError("Failed to reserve the recorder", code);
        if (!owner.empty()) {
            text += " (held by " + owner + ")";
        }
        return Fail(text, code);
    }
    opened->exclusive = true;
    if (!opened->format.Initialize(&opened->device, kClientName)) {
        return Fail(opened->format.GetErrorMessage(), opened->format.GetLastResult());
    }
    return 0;
}

std::vector<int32_t> Speeds(const CDiscFormatData& format)
{
    std::vector<int32_t> speeds;
    const int32_t* list = format.GetWriteSpeeds();
    for (int i = 0; i < kMaxWriteSpeeds && list[i] != 0; ++i) {
        speeds.push_back(list[i]);
    }
    return speeds;
}

int Multiple(int32_t speed, int32_t baseSpeed)
{
    return static_cast<int>(std::lround(static_cast<double>(speed) / baseSpeed));
}

int ShowInfo(const Options& options)
{
    OpenedRecorder opened;
    if (int status = OpenRecorder(options.recorder, &opened)) {
        return status;
    }
    int32_t mediaType = 0;
    opened.format.GetInterface()->GetCurrentPhysicalMediaType(&mediaType);
    int32_t freeSectors = 0;
    opened.format.GetInterface()->GetFreeSectorsOnMedia(&freeSectors);
    uint64_t freeBytes = opened.format.GetFreeBytes();
    std::printf("Media: %s\n", MediaTypeName(mediaType).c_str());
    std::printf("Free sectors: %d\n", freeSectors);
    std::printf("Free bytes: %llu\n", static_cast<unsigned long long>(freeBytes));
    // Speeds are listed only for a disc with free space and when loading them did not fail.
    if (freeBytes > 0 && opened.format.LoadWriteSpeeds() >= 0) {
        std::printf("Speeds:");
        for (int32_t speed : Speeds(opened.format)) {
            std::printf(" %dX", Multiple(speed, opened.format.GetBaseSpeed()));
        }
        std::printf("\n");
    }
    return 0;
}

std::string Stem(const std::string& path)
{
    // Example: "/tmp/disc.iso" gives "disc" and "a.b.c" gives "a.b", while ".hidden" stays whole
    // because a leading dot starts no extension.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int WriteImage(const Options& options)
{
    // Opened without waiting: a FIFO would block here, deaf to every signal.
    int fd = open(options.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    // Only regular files are accepted, whose size from fstat gives CFileStream its length.
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        std::fprintf(stderr, "discburn: cannot read the image file %s: %s\n", options.image.c_str(),
                     fd < 0 ? std::strerror(errno) : "not a regular file");
        return 1;
    }
    // Blocking reads are restored now that the file is known to be regular, so CFileStream's loop
    // never meets a read that would block.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    CFileStream stream(fd, static_cast<uint64_t>(info.st_size));
    SystemRecorderService().ImageDestination().SetLabel(Stem(options.image));

    OpenedRecorder opened;
    if (int status = OpenRecorder(options.recorder, &opened)) {
        return status;
    }
    CDataWriter* writer = opened.format.GetInterface();
    int32_t freeSectors = 0;
    writer->GetFreeSectorsOnMedia(&freeSectors);
    if (freeSectors <= 0) {
        return Fail("No valid writable disc detected in recorder", kRecMediaNotWritable);
    }
    // Rounded up to whole 2048-byte sectors: 2049 bytes need 2.
    uint64_t sectors = (stream.GetSize() + 2047) / 2048;
    if (sectors > static_cast<uint64_t>(freeSectors)) {
        return Fail(StrFormat("The image needs %llu sectors; the disc has %d free",
                              static_cast<unsigned long long>(sectors), freeSectors),
                    kRecImageTooLarge);
    }
    opened.format.LoadWriteSpeeds();
    std::vector<int32_t> speeds = Speeds(opened.format);
    // By default the highest rate offered; with an empty list it stays 0.
    int32_t speed = 0;
    for (int32_t offered : speeds) {
        speed = std::max(speed, offered);
    }
    if (options.speedMultiple > 0) {
        speed = 0;
        std::string offered;
        // Every offered multiple is gathered for the error text; when several round to the
        // requested multiple, the last one wins.
        for (int32_t candidate : speeds) {
            int multiple = Multiple(candidate, opened.format.GetBaseSpeed());
            offered += StrFormat(" %dX", multiple);
            if (multiple == options.speedMultiple) {
                speed = candidate;
            }
        }
        if (speed == 0) {
            return Fail(StrFormat("The recorder does not offer %dX; it offers:%s",
                                  options.speedMultiple, offered.c_str()),
                        kRecBadSpeed);
        }
    }
    writer->SetWriteSpeed(speed, false);
    opened.format.SetCloseMedia(options.close);
    if (options.verify) {
        opened.format.SetBurnVerification(2);
    }

    CTerminalProgress progress;
    CStderrUnknownCode unknownCode;
    SetUnknownErrorCodeBox(&unknownCode);
    // From here a signal only sets interrupted, so the burn is cancelled through the progress
    // answer instead of the program exiting mid-write.
    burning = true;
    opened.format.Burn(&progress, &stream);
    burning = false;
    progress.EndLine();
    // Ejects even after a failed or cancelled burn, before the result is checked.
    if (options.eject) {
        opened.device.EjectMedia();
    }
    int32_t result = opened.format.GetLastResult();
    if (result < 0) {
        return Fail(opened.format.GetErrorMessage(), result);
    }
    // Only an image-file recorder has a path to report; a drive prints nothing.
    if (auto* image = dynamic_cast<CImageFileRecorder*>(opened.device.GetInterface())) {
        std::printf("%s\n", image->GetLastImagePath().c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    WatchEndSignals(OnEndSignal); // before any other thread exists
    // Up to "--": an IMAGE after it may have any name.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        // Scanned before parsing, so help and version answer even when the other arguments are
        // invalid.
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::string_view(argv[i]) == "--version") {
            PrintVersion("discburn");
            return 0;
        }
    }
    Options options;
    // Any argument error prints the usage to stderr and exits with 2.
    if (ParseArguments(argc, argv, &options) != 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.list) {
        return ListRecorders();
    }
    if (options.info) {
        return ShowInfo(options);
    }
    return WriteImage(options);
}
