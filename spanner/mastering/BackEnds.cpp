#include "spanner/mastering/BackEnds.h"

#include "platform/fsimage/CFileSystemImage.h"

#include <array>

namespace {

constexpr std::array<SDiskFormat, 5> kFormats{{
    {DiskFormat::kAllowance, 0, nullptr, nullptr, false},
    {DiskFormat::kBuilderUdf, kFsiFileSystemUdf, nullptr, "--udf", false},
    // The burner writes Rock Ridge beside Joliet, and Linux reads its discs through it: the
    // checksum list and the index name files as planned.
    {DiskFormat::kBuilderJoliet, kFsiFileSystemIso9660 | kFsiFileSystemJoliet, nullptr, "--juliet",
     true},
    {DiskFormat::kScriptJoliet, 0, kJolietScript, nullptr, true},
    {DiskFormat::kScriptIso1999, 0, kIso1999Script, nullptr, true},
}};

constexpr std::array<SBackEnd, 3> kBackEnds{{
    {BackEnd::kInternal, nullptr, nullptr,
     "Mavrel: Waiting for Internal Burning to finish burning (close before returning to "
     "Mavrel)"},
    {BackEnd::kIso, ".iso", "burnISO.sh",
     "Mavrel: Waiting for ISO file to finish burning (close app before returning to Mavrel)"},
    {BackEnd::kIrp, ".irp", "burnIRP.sh",
     "Mavrel: Waiting for InfraRecorder to finish burning (close before returning to Mavrel)"},
}};

} // namespace

const SDiskFormat& FormatSpec(DiskFormat format)
{
    for (const SDiskFormat& spec : kFormats) {
        if (spec.format == format) {
            return spec;
        }
    }
    return kFormats.front();
}

BackEnd BackEndOf(const OutputChoices& choices)
{
    if (choices.useIso) {
        return BackEnd::kIso;
    }
    return choices.useIrp ? BackEnd::kIrp : BackEnd::kInternal;
}

const SBackEnd& BackEndSpec(BackEnd kind)
{
    for (const SBackEnd& spec : kBackEnds) {
        if (spec.kind == kind) {
            return spec;
        }
    }
    return kBackEnds.front();
}

DiskFormat DiskFormatFor(const OutputChoices& choices)
{
    switch (BackEndOf(choices)) {
    case BackEnd::kIso:
        // The image back end refuses UDF, and makes ISO 9660:1999 when no format is chosen.
        return choices.useJoliet ? DiskFormat::kScriptJoliet : DiskFormat::kScriptIso1999;
    case BackEnd::kIrp:
        return DiskFormat::kAllowance;
    case BackEnd::kInternal:
        break;
    }
    // The built-in burner: Joliet when chosen, else UDF (it refuses a disk with neither).
    return choices.useJoliet ? DiskFormat::kBuilderJoliet : DiskFormat::kBuilderUdf;
}
