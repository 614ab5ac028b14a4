#include "spanner/app/RunBatch.h"

#include "platform/common/CIniProfile.h"
#include "spanner/app/CBatchHost.h"
#include "spanner/app/PlanJson.h"
#include "spanner/catalogue/CSourceCatalogue.h"
#include "spanner/packing/CDiskPacker.h"
#include "spanner/packing/CReorderSearch.h"
#include "spanner/ui/SpannerSettings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Writes the whole text or nothing: a half-written plan must never be mistaken for one.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error)
{
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !written) {
        error = std::strerror(written ? errno : savedErrno);
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int RunBatch(const BatchOptions& options)
{
    CBatchHost host(stderr, isatty(fileno(stderr)) != 0);
    // Defaults come from the window's profile; the batch mode never writes it.
    CIniProfile profile;
    profile.Load(SpannerProfilePath());
    const SpannerSettings settings = LoadSpannerSettings(profile);
    host.SetDiskSizeText(settings.diskSize);
    host.SetOutputChoices(settings.choices);
    host.SetOutputDirectoryText(settings.outputDirectory);
    if (options.diskSizeMB) {
        host.SetDiskSizeText(std::to_string(*options.diskSizeMB));
    }
    bool ok = true;

    CSourceCatalogue catalogue(host);
    ok &= catalogue.AddDroppedPaths(options.paths);
    host.EndCommand();

    CDiskPacker packer(host);
    CReorderSearch search(host, packer);
    search.SetSeed(options.seed);
    search.SetTries(options.tries);
    switch (options.pack) {
    case PackMode::kInOrder:
        ok &= packer.PackInOrder(catalogue.Sources());
        break;
    case PackMode::kKeepFolders:
        ok &= search.ReorderKeepFolders(catalogue.Sources());
        break;
    case PackMode::kFlat:
        ok &= search.ReorderFlat(catalogue.Sources());
        break;
    }
    ok &= packer.LeftOutCount() == 0;
    host.EndCommand();

    if (options.jsonPath) {
        const int64_t diskSize = packer.GetDiskSizeBytes();
        int64_t unused = 0;
        for (const DiskLayout& layout : packer.Plan()) {
            unused += diskSize - layout.usedSize;
        }
        const std::string json = PlanToJson(diskSize, unused, host.LastStatus(), packer.Plan());
        if (*options.jsonPath == "-") {
            std::fwrite(json.data(), 1, json.size(), stdout);
            if (std::fflush(stdout) != 0) {
                std::fprintf(stderr, "mavrel: cannot write the plan to standard output\n");
                ok = false;
            }
        } else if (std::string error; !WriteFileWhole(*options.jsonPath, json, error)) {
            std::fprintf(stderr, "mavrel: cannot write the plan to %s: %s\n",
                         options.jsonPath->c_str(), error.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
