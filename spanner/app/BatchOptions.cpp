#include "spanner/app/BatchOptions.h"

#include "platform/common/ProgramPath.h"
#include "spanner/packing/CDiskPacker.h"

#include <charconv>

const char* const kBatchUsage =
    "usage: mavrel --batch [--disk-size MB] [--pack in-order|keep-folders|flat] [--tries N]\n"
    "                      [--seed N] [--write none|all|INDEX] [--backend internal|iso|irp]\n"
    "                      [--format udf|joliet|iso1999|none] [--out DIR] [--launch|--no-launch]\n"
    "                      [--json FILE|-] PATH...\n";

namespace {

template <typename Number> std::optional<Number> ParseNumber(const std::string& text)
{
    Number value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<BatchOptions> ParseBatchArguments(const std::vector<std::string>& args,
                                                std::string& error)
{
    BatchOptions options;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (arg.empty()) {
                error = "an empty PATH names nothing";
                return std::nullopt;
            }
            options.paths.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--batch") {
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const size_t equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const auto takeValue = [&]() -> std::optional<std::string> {
            if (value) {
                return value;
            }
            if (i + 1 < args.size()) {
                return args[++i];
            }
            error = name + " needs a value";
            return std::nullopt;
        };
        if (name == "--disk-size") {
            const auto text = takeValue();
            if (!text) {
                return std::nullopt;
            }
            const auto megabytes = ParseNumber<int32_t>(*text);
            if (!megabytes || *megabytes < 0 || *megabytes > kMaxDiskSizeMB) {
                error = "--disk-size takes a whole number of MB from 0 to 4194303, not \"" + *text +
                        "\"";
                return std::nullopt;
            }
            options.diskSizeMB = *megabytes;
        } else if (name == "--pack") {
            const auto mode = takeValue();
            if (!mode) {
                return std::nullopt;
            }
            if (*mode == "in-order") {
                options.pack = PackMode::kInOrder;
            } else if (*mode == "keep-folders") {
                options.pack = PackMode::kKeepFolders;
            } else if (*mode == "flat") {
                options.pack = PackMode::kFlat;
            } else {
                error = "--pack takes in-order, keep-folders or flat, not \"" + *mode + "\"";
                return std::nullopt;
            }
        } else if (name == "--tries" || name == "--seed") {
            const auto text = takeValue();
            if (!text) {
                return std::nullopt;
            }
            const auto number = ParseNumber<uint32_t>(*text);
            if (!number || (name == "--tries" && *number == 0)) {
                error = name +
                        (name == "--tries" ? " takes a whole number from 1 to 4294967295"
                                           : " takes a whole number from 0 to 4294967295") +
                        ", not \"" + *text + "\"";
                return std::nullopt;
            }
            (name == "--tries" ? options.tries : options.seed) = *number;
        } else if (name == "--json") {
            const auto path = takeValue();
            if (!path) {
                return std::nullopt;
            }
            if (path->empty()) {
                error = "--json needs a file name, or - for standard output";
                return std::nullopt;
            }
            options.jsonPath = *path;
        } else if (name == "--write") {
            const auto what = takeValue();
            if (!what) {
                return std::nullopt;
            }
            if (*what == "none") {
                options.write = WriteMode::kNone;
            } else if (*what == "all") {
                options.write = WriteMode::kAll;
            } else if (const auto index = ParseNumber<size_t>(*what)) {
                options.write = WriteMode::kIndex;
                options.writeIndex = *index;
            } else {
                error = "--write takes none, all or a disk number from 0, not \"" + *what + "\"";
                return std::nullopt;
            }
        } else if (name == "--backend") {
            const auto backend = takeValue();
            if (!backend) {
                return std::nullopt;
            }
            if (*backend == "internal") {
                options.backend = BackendChoice::kInternal;
            } else if (*backend == "iso") {
                options.backend = BackendChoice::kIso;
            } else if (*backend == "irp") {
                options.backend = BackendChoice::kIrp;
            } else {
                error = "--backend takes internal, iso or irp, not \"" + *backend + "\"";
                return std::nullopt;
            }
        } else if (name == "--format") {
            const auto format = takeValue();
            if (!format) {
                return std::nullopt;
            }
            if (*format == "udf") {
                options.format = FormatChoice::kUdf;
            } else if (*format == "joliet") {
                options.format = FormatChoice::kJoliet;
            } else if (*format == "iso1999") {
                options.format = FormatChoice::kIso1999;
            } else if (*format == "none") {
                options.format = FormatChoice::kNone;
            } else {
                error = "--format takes udf, joliet, iso1999 or none, not \"" + *format + "\"";
                return std::nullopt;
            }
        } else if (name == "--out") {
            const auto directory = takeValue();
            if (!directory) {
                return std::nullopt;
            }
            if (directory->empty()) {
                error = "--out needs a folder";
                return std::nullopt;
            }
            // Made absolute now: the program moves to its own folder before it writes.
            options.outputDirectory = AbsolutePath(*directory);
        } else if (name == "--launch" || name == "--no-launch") {
            if (value) {
                error = name + " takes no value";
                return std::nullopt;
            }
            options.launch = name == "--launch";
        } else {
            error = "unknown option " + name;
            return std::nullopt;
        }
    }
    if (options.paths.empty()) {
        error = "name at least one file or folder to span";
        return std::nullopt;
    }
    return options;
}
