#pragma once

#include "spanner/model/OutputChoices.h"

#include <cstdint>

// The back ends a disk can be written through, and the image formats they make, as tables:
// what each makes, which script burns or masters it, and how its disks are measured.

// How a disk's content is counted against the Disk Size for the back end that will write it.
enum class DiskFormat
{
    kAllowance,     // each file counts its length plus the fixed allowance; nothing is measured
    kBuilderUdf,    // our image builder, UDF (the built-in burner's choice)
    kBuilderJoliet, // our image builder, ISO 9660 with Joliet
    kScriptJoliet,  // the mastering script for ISO 9660 with Joliet
    kScriptIso1999, // the mastering script for ISO 9660:1999
};

struct SDiskFormat
{
    DiskFormat format;
    // The image builder's file systems (kFsiFileSystem* bits); 0 when it does not build it.
    int32_t fileSystems;
    // The mastering script that makes and measures it; null when no script does.
    const char* script;
    // The built-in burner's option for it; null when the burner does not make it.
    const char* burnerOption;
    // Its ISO 9660 tree carries Rock Ridge, so readers on Linux see every name whole there.
    bool rockRidge;
};

const SDiskFormat& FormatSpec(DiskFormat format);

inline constexpr const char* kJolietScript = "writeiso_joliet.sh";
inline constexpr const char* kIso1999Script = "writeiso_1999.sh";

enum class BackEnd
{
    kInternal, // hands the disk to the built-in burner
    kIso,      // an ISO image made by a mastering script
    kIrp,      // a burning project
};

struct SBackEnd
{
    BackEnd kind;
    // The file it makes beside the note (".iso", ".irp"); null when it makes none.
    const char* extension;
    // The data script that burns that file; null when it makes none.
    const char* burnScript;
    // The window's title while the back end's burning runs.
    const char* waitingTitle;
};

// The back end the choices pick: the image, else the project, else the built-in burner.
BackEnd BackEndOf(const OutputChoices& choices);
const SBackEnd& BackEndSpec(BackEnd kind);

// The format the chosen back end writes, with the same rules it follows when it writes.
DiskFormat DiskFormatFor(const OutputChoices& choices);
