#pragma once

#include "spanner/model/DiskPlan.h"

#include <optional>
#include <string>
#include <vector>

class ISpannerHost;

// Hashes the files of one disk (empty folders have no line) before a mastering tool reads them,
// on a thread of its own while the host keeps painting, with progress in the status line. Each
// source must still be what was planned before and after it is read, and give exactly its
// length. Returns the checksum list's text in the entries' order (an entry repeated under the
// same disc path is listed once), or nothing after a message naming the file that failed, or
// after a cancel.
std::optional<std::string> HashDiskFiles(ISpannerHost& host, const std::vector<DiskEntry>& entries,
                                         const std::string& diskName);
