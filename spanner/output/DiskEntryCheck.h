#pragma once

#include "platform/common/FileWrite.h"

#include "spanner/mastering/EntryText.h"
#include "spanner/model/DiskPlan.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ISpannerHost;

// The list a back end writes, and so which names it cannot carry.
enum class EntryList
{
    kBurnList,  // discPath>sourcePath per line: no '>' in a disc path, no line break anywhere
    kGraftList, // escaped graft points per line: no line break anywhere
    kProject,   // XML: every name can be carried
};

// The entries a back end writes for one disk: the same source under the same disc path once.
// Two different sources under one disc path, a file that another entry needs as a folder, or
// a name the list cannot carry refuse the whole disk: a message names them, and nothing is
// returned.
std::optional<std::vector<DiskEntry>> CheckDiskEntries(ISpannerHost& host,
                                                       const std::vector<DiskEntry>& entries,
                                                       const std::string& diskName, EntryList list);
