#pragma once

#include "spanner/model/DiskPlan.h"
#include "spanner/output/OutputTools.h"

#include <cstdint>
#include <string>
#include <string_view>

class ISpannerHost;
struct SCommandSettings;

inline constexpr const char* kProjectTemplateName = "stub.irp";

// UTF-8 text as UTF-16 code units; a byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC80 + byte, so every name survives.
std::u16string Utf16FromBytes(std::string_view text);

// Text for XML content or attributes: &, <, > and " as entities.
std::string EscapeXml(std::string_view text);

// A POSIX time as 100-ns intervals since 1601-01-01 UTC.
int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// Writes the disk's burning project (UTF-16LE) from the template stub.irp. True when the
// project was written whole; `allSourcesFound` is false when an entry's source was missing (its
// element is still written, with no time and size).
bool WriteIrpProject(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                     const DiskLayout& layout, const std::string& projectFile,
                     bool& allSourcesFound);
