#pragma once

#include "spanner/model/SourceItem.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// What earlier sets already hold, read from their set indexes, so that a new set leaves out
// the files that have not changed since.
class CArchivedSets
{
public:
    // Reads one Set_Index.txt; false with the reason when it is no index. An index without
    // modification times (version 1) proves nothing unchanged: it is taken, matches nothing,
    // and says so once in Notices().
    bool AddIndexFile(const std::string& path, std::string& error);
    bool AddIndexText(std::string text, const std::string& name, std::string& error);

    // A file that lies on an earlier set under `discPath` (as planned) with this length and
    // modification time.
    bool Holds(std::string_view discPath, int64_t length, int64_t modifyTime) const;

    bool Empty() const { return setIds.empty(); }
    const std::vector<std::string>& SetIds() const { return setIds; }
    const std::vector<std::string>& Names() const { return names; }
    const std::vector<std::string>& Notices() const { return notices; }

private:
    std::unordered_set<std::string> held;
    std::vector<std::string> setIds;
    std::vector<std::string> names;
    std::vector<std::string> notices;
};

struct SLeftOutArchived
{
    size_t files = 0;
    int64_t bytes = 0; // their lengths
};

// Removes from `sources` every file an earlier set holds, by its path under its dropped item's
// root folder; an item left with nothing but empty folders goes too.
SLeftOutArchived LeaveOutArchived(std::vector<SourceItem>& sources, const CArchivedSets& sets);

// "12,408 files (96.10GB) already on earlier sets were left out".
std::string DescribeLeftOutArchived(const SLeftOutArchived& leftOut);
