// discimage: builds an ISO 9660 / Joliet / UDF image from files, folders or a BurnList.
#include "burner/job/CRecoveryFile.h"
#include "burner/session/BurnList.h"
#include "platform/common/FileWrite.h"
#include "platform/common/ProgramVersion.h"
#include "platform/common/TextFormat.h"
#include "platform/common/WholeIo.h"
#include "platform/fsimage/CFileSystemImage.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Printed to standard output for --help and -h, and to standard error after every message from
// BadArguments.
const char kUsage[] = "usage: discimage [--fs iso,joliet,udf] [--label NAME] "
                      "[--media CD-R|DVD+R|DVD+R-DL|BD-R|BD-R-DL]\n"
                      "                 [--rockridge|--no-rockridge] [--recovery PERCENT] "
                      "--out FILE|- (--list FILE.burn | PATH...)\n"
                      "       discimage --version | --help | -h\n"
                      "Rock Ridge (on by default) keeps whole names in the ISO 9660 tree.\n"
                      "--recovery adds LABEL.recovery, 1 to 50 percent of the image, last.\n"
                      "The manual page discimage(1) tells more.\n";

// ParseArguments fills this, and ConfigureImage, AddSources and main then read it; --list and
// paths exclude each other, which is checked once all arguments are read.
struct SOptions
{
    // Bits of kFsiFileSystem* flags; 0 means --fs was not given, and ConfigureImage then picks the
    // file systems.
    int32_t fileSystems = 0;
    // Kept apart from `label` so that "--label=" (an empty name) still counts as given and reaches
    // SetVolumeName.
    bool haveLabel = false;
    std::string label;
    int32_t mediaType = kMediaUnknown;
    bool rockRidge = true;
    // 0 means no recovery file; ApplyOption stores only 1 to 50.
    int recoveryPercent = 0;
    std::string out;
    std::string list;
    std::vector<std::string> paths;
};

// Status 2 marks a usage error, apart from the 1 that Failure returns when building or writing the
// image fails.
int BadArguments(const std::string& text)
{
    std::fprintf(stderr, "discimage: %s\n%s", text.c_str(), kUsage);
    return 2;
}

int Failure(const std::string& text)
{
    // Names from lists and folders may hold control characters that would drive the terminal.
    std::fprintf(stderr, "discimage: %s\n", TerminalText(text).c_str());
    return 1;
}

// Every comma-separated word must be iso, joliet or udf, and repeats only OR the same bit again;
// an empty word fails, so "", "iso," and "iso,,udf" are all refused.
bool ParseFileSystems(const std::string& value, int32_t* bits)
{
    *bits = 0;
    size_t start = 0;
    // `<=` lets a trailing empty word be looked at: for "iso," start reaches 4, equal to the size,
    // and the empty word returns false.
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::string word = value.substr(start, end - start);
        if (word == "iso") {
            *bits |= kFsiFileSystemIso9660;
        } else if (word == "joliet") {
            *bits |= kFsiFileSystemJoliet;
        } else if (word == "udf") {
            *bits |= kFsiFileSystemUdf;
        } else {
            return false;
        }
        // When `end` is the size, `start` becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return *bits != 0;
}

// Exact, case-sensitive match against the five names; when nothing matches, `*type` is left as it
// was.
bool ParseMedia(const std::string& value, int32_t* type)
{
    static const struct
    {
        const char* name;
        int32_t type;
    } kMedia[] = {{"CD-R", kMediaCdR},
                  {"DVD+R", kMediaDvdPlusR},
                  {"DVD+R-DL", kMediaDvdPlusRDualLayer},
                  {"BD-R", kMediaBdR},
                  {"BD-R-DL", kMediaBdRDualLayer}};
    for (const auto& media : kMedia) {
        if (value == media.name) {
            *type = media.type;
            return true;
        }
    }
    return false;
}

// Sets one option; returns 0, else the exit status after the message. `value` is empty when
// the command line ended before it.
int ApplyOption(const std::string& name, const std::optional<std::string>& value, SOptions* options)
{
    if (name == "--fs") {
        if (!value || !ParseFileSystems(*value, &options->fileSystems)) {
            return BadArguments("--fs takes a list of iso, joliet and udf");
        }
    } else if (name == "--label") {
        if (!value) {
            return BadArguments("--label takes a name");
        }
        options->label = *value;
        options->haveLabel = true;
    } else if (name == "--media") {
        if (!value || !ParseMedia(*value, &options->mediaType)) {
            return BadArguments("--media takes CD-R, DVD+R, DVD+R-DL, BD-R or BD-R-DL");
        }
    } else if (name == "--recovery") {
        // Only one or two plain digits reach atoi, so it cannot overflow and signs are refused;
        // "0", "100" and "050" all fall outside 1 to 50 and fail.
        const int percent = value && !value->empty() &&
                                    value->find_first_not_of("0123456789") == std::string::npos &&
                                    value->size() <= 2
                                ? std::atoi(value->c_str())
                                : 0;
        if (percent < 1 || percent > 50) {
            return BadArguments("--recovery takes a whole percent from 1 to 50");
        }
        options->recoveryPercent = percent;
    } else if (name == "--out") {
        // An empty name is refused here, so an empty `out` in ParseArguments always means --out
        // was never given.
        if (!value || value->empty()) {
            return BadArguments("--out takes a file name or -");
        }
        options->out = *value;
    } else if (name == "--list") {
        if (!value || value->empty()) {
            return BadArguments("--list takes a BurnList file");
        }
        options->list = *value;
    } else {
        return BadArguments("unknown option " + name);
    }
    return 0;
}

// Returns 0 when the options are good, else the exit status after the message.
int ParseArguments(int argc, char** argv, SOptions* options)
{
    // Set by "--"; from then on every argument, even one starting with '-', is a path.
    bool onlyPaths = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An empty argument, one without a leading '-', and "-" alone are paths.
        if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
            options->paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPaths = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Exits at once, so the arguments after it are never checked: "--help --bogus" prints
            // the usage and exits 0.
            std::exit(0);
        }
        if (arg == "--version") {
            PrintVersion("discimage");
            std::exit(0);
        }
        if (arg == "--rockridge" || arg == "--no-rockridge") {
            options->rockRidge = arg == "--rockridge";
            continue;
        }
        // Every other option takes a value, inline after '=' or as the next argument; an unknown
        // option ends the parse, so taking its next argument changes nothing.
        std::optional<std::string> value;
        const size_t equals = arg.find('=');
        // Only "--" options take an inline value, so "--label=" gives an empty name.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like: "--label --out" makes the label
            // "--out".
            value = argv[++i];
        }
        if (const int status = ApplyOption(arg, value, options)) {
            return status;
        }
    }
    if (options->out.empty()) {
        return BadArguments("--out is required");
    }
    // Equal emptiness catches both errors, neither a list nor paths and both of them.
    if (options->list.empty() == options->paths.empty()) {
        return BadArguments("give either --list FILE or one or more paths");
    }
    return 0;
}

// Adds each BurnList line at its disc path under the root and stops at the first bad line,
// returning a kFsImage code with `failure` set; lines added before that stay in the image, but the
// caller exits.
int32_t AddBurnList(CFileSystemImage& image, const std::string& listPath, std::string* failure)
{
    std::vector<SBurnListLine> lines;
    if (!ReadBurnList(listPath, &lines, failure)) {
        return kFsImageSourceNotFound;
    }
    if (lines.empty()) {
        *failure = listPath + ": Nothing to burn: the list is empty";
        return kFsImageSourceNotFound;
    }
    CFsiDirectoryItem* root = image.GetRoot();
    for (const SBurnListLine& line : lines) {
        if (IsChecksumListLine(line)) {
            *failure = listPath + ": " + line.discPath +
                       " asks for a checksum list of the disc, which only korvex makes";
            return kFsImageSourceNotFound;
        }
        // A disc path that is empty or made only of slashes names nothing on the disc.
        if (line.malformed || line.discPath.find_first_not_of('/') == std::string::npos) {
            *failure = listPath + ": a line has no disc path: " + line.sourcePath;
            return kFsImageInvalidName;
        }
        // Folders on the way are made first; one that exists already is fine.
        const std::string discPath = line.discPath.substr(line.discPath.find_first_not_of('/'));
        // Each prefix that ends before a slash is added as a folder: "a/b/c.txt" adds "a", then
        // "a/b".
        for (size_t slash = discPath.find('/'); slash != std::string::npos;
             slash = discPath.find('/', slash + 1)) {
            // Skips the second slash of a doubled slash, so "a//b" makes "a" only once.
            if (slash == 0 || discPath[slash - 1] == '/') {
                continue;
            }
            const int32_t code = root->AddDirectory(discPath.substr(0, slash));
            if (code != kFsImageOk && code != kFsImageNameExists) {
                *failure = image.GetErrorText();
                return code;
            }
        }
        struct stat st;
        int32_t code = kFsImageOk;
        // An empty-folder line has no source to read; only the folder is made.
        if (line.emptyFolder) {
            code = root->AddDirectory(discPath);
            if (code == kFsImageNameExists) {
                code = kFsImageOk;
            }
        } else if (stat(line.sourcePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A folder line is a folder on the disc, with whatever it holds now.
            code = root->AddDirectory(discPath);
            if (code == kFsImageNameExists) {
                code = kFsImageOk;
            }
            std::unique_ptr<CFsiDirectoryItem> folder;
            if (code == kFsImageOk) {
                code = root->OpenDirectory(discPath, &folder);
            }
            if (code == kFsImageOk) {
                code = folder->AddTree(line.sourcePath, false);
            }
        } else {
            // A source that stat cannot read also comes here, so AddLocalFile decides what happens
            // to a missing path.
            code = root->AddLocalFile(discPath, line.sourcePath);
        }
        if (code != kFsImageOk) {
            *failure = image.GetErrorText();
            return code;
        }
    }
    return kFsImageOk;
}

// Divides by 1048576, so 734003200 bytes prints as "700.00 MB".
std::string MegaBytes(uint64_t bytes)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
    return text;
}

// Applies the options that shape the image; returns 0, else the exit status after the message.
int ConfigureImage(CFileSystemImage& image, const SOptions& options)
{
    // Reproducible images: the usual variable fixes the times the image itself records.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        // atoll gives 0 for text that is not a number, and a value of 0 or below leaves the
        // creation time as it was.
        const long long seconds = std::atoll(epoch);
        if (seconds > 0) {
            image.SetCreationTime(seconds);
        }
    }
    if (options.mediaType != kMediaUnknown) {
        // Media defaults go in before the file systems are set, so an explicit --fs still wins
        // over them.
        image.ChooseImageDefaultsForMediaType(options.mediaType);
    }
    int32_t fileSystems = options.fileSystems;
    if (fileSystems == 0) {
        // With --media but no --fs, the file systems the media defaults chose are kept; with
        // neither, only UDF is made.
        fileSystems =
            options.mediaType != kMediaUnknown ? image.GetFileSystemsToCreate() : kFsiFileSystemUdf;
    }
    image.SetFileSystemsToCreate(fileSystems);
    image.SetRockRidge(options.rockRidge);
    // Any failure of SetVolumeName ends here with usage status 2.
    if (options.haveLabel && image.SetVolumeName(options.label) != kFsImageOk) {
        return BadArguments("the label cannot hold a NUL character");
    }
    return 0;
}

// Adds the BurnList or the paths; returns 0, else the exit status after the message.
int AddSources(CFileSystemImage& image, const SOptions& options)
{
    // With --list, the paths are not looked at; ParseArguments made sure there are none.
    if (!options.list.empty()) {
        std::string failure;
        if (AddBurnList(image, options.list, &failure) != kFsImageOk) {
            return Failure(failure);
        }
        return 0;
    }
    for (const std::string& path : options.paths) {
        struct stat st;
        int32_t code = kFsImageOk;
        // An existing path that is not a folder goes to the root under its last part: "/tmp/a.txt"
        // becomes "a.txt", and with no slash rfind's npos + 1 wraps to 0, so the whole path is the
        // name.
        if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            std::string name = path.substr(path.rfind('/') + 1);
            code = image.GetRoot()->AddLocalFile(name, path);
        } else {
            // A folder, or any path stat cannot read, goes to AddTree.
            code = image.GetRoot()->AddTree(path, true);
        }
        if (code != kFsImageOk) {
            return Failure(image.GetErrorText());
        }
    }
    return 0;
}

// Copies the whole image to `fd`, with a percentage on a terminal. False with `failure` set
// when reading the image or writing `target` fails.
bool CopyImage(CFsiImageStream& stream, int fd, const std::string& target, std::string* failure)
{
    const uint64_t size = stream.GetSize();
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    auto lastShown = std::chrono::steady_clock::now();
    // Reads and writes 1 MiB at a time.
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        uint32_t got = 0;
        if (stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got) != kFsImageOk) {
            *failure = stream.GetErrorText();
            return false;
        }
        // A read of zero bytes ends the image.
        if (got == 0) {
            break;
        }
        if (!WriteWhole(fd, buffer.data(), got)) {
            *failure = target + ": " + std::strerror(errno);
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 250 ms and only when standard error is a terminal; the `size ?
        // size : 1` guard keeps an empty image from dividing by zero.
        if (showProgress && now - lastShown > std::chrono::milliseconds(250)) {
            lastShown = now;
            std::fprintf(stderr, "\rdiscimage: %3d%%",
                         static_cast<int>(stream.GetPosition() * 100 / (size ? size : 1)));
        }
    }
    if (showProgress) {
        // Spaces overwrite the percentage so the next message starts on a clean line.
        std::fprintf(stderr, "\r              \r");
    }
    return true;
}

// Writes the image to `out` ("-" for standard output); returns 0, else the exit status after
// the message.
int WriteImage(CFsiImageStream& stream, const std::string& out)
{
    std::string failure;
    if (out == "-") {
        // Standard output is written directly, with no temporary file and no commit.
        return CopyImage(stream, STDOUT_FILENO, "standard output", &failure) ? 0 : Failure(failure);
    }
    // A file is made beside the target and renamed at the end, so no half image is left; a
    // pipe or device named as the target is written into.
    COutputFile output;
    std::string error;
    if (!output.Open(out, error)) {
        return Failure(out + ": " + error);
    }
    // Messages name the target: the temporary file is gone when they are read.
    if (!CopyImage(stream, output.Fd(), out, &failure)) {
        return Failure(failure);
    }
    // Only after a full copy is the file committed under its final name.
    if (!output.Commit(error)) {
        return Failure(out + ": " + error);
    }
    return 0;
}

} // namespace

// The steps run in order: parse the options, set up the image, add the sources, refuse any
// left-out items, add the recovery file, build the stream, check that it fits, then write it.
int main(int argc, char** argv)
{
    SOptions options;
    if (const int status = ParseArguments(argc, argv, &options)) {
        return status;
    }

    CFileSystemImage image;
    if (const int status = ConfigureImage(image, options)) {
        return status;
    }
    if (const int status = AddSources(image, options)) {
        return status;
    }
    for (const std::string& skipped : image.GetSkippedItems()) {
        std::fprintf(stderr, "discimage: left out %s\n", TerminalText(skipped).c_str());
    }
    // Exit 1 leaves no image: one that lacks files must not pass for the whole disc.
    if (const size_t count = image.GetSkippedItems().size(); count > 0) {
        return Failure("no image written: " + std::to_string(count) +
                       (count == 1 ? " item was" : " items were") + " left out");
    }

    // Added after every source, so it is the last file; its name comes from the volume name as
    // ConfigureImage left it.
    if (options.recoveryPercent > 0) {
        const std::string name = RecoveryFileName(image.GetVolumeName());
        if (image.GetRoot()->AddTrailingFile(
                name, std::make_shared<CRecoveryFile>(options.recoveryPercent)) != kFsImageOk) {
            return Failure(image.GetErrorText());
        }
    }
    std::unique_ptr<CFsiImageStream> stream;
    if (image.CreateResultImage(&stream) != kFsImageOk) {
        return Failure(image.GetErrorText());
    }
    // Renames are listed only after CreateResultImage, which is when they are known; they are
    // notes and do not stop the write.
    for (const std::string& renamed : image.GetRenamedItems()) {
        std::fprintf(stderr, "discimage: note: %s\n", TerminalText(renamed).c_str());
    }
    const uint64_t size = stream->GetSize();
    // A room of 0 skips the check; an 800 MB image with 700 MB of room fails as larger "by 100.00
    // MB".
    const uint64_t room = static_cast<uint64_t>(image.GetFreeMediaBlocks()) * kFsiSectorBytes;
    if (room > 0 && size > room) {
        return Failure("the image (" + MegaBytes(size) + ") is larger than the medium by " +
                       MegaBytes(size - room));
    }

    if (const int status = WriteImage(*stream, options.out)) {
        return status;
    }
    const bool toStdout = options.out == "-";
    // When the image goes to standard output, the summary goes to standard error so it stays out
    // of the image bytes; the sector count is rounded down.
    std::fprintf(toStdout ? stderr : stdout, "%llu bytes (%llu sectors)\n",
                 static_cast<unsigned long long>(size),
                 static_cast<unsigned long long>(size / kFsiSectorBytes));
    return 0;
}
