#pragma once

// The one entry to the layout: picks the writers for the chosen file systems and runs the pass.

#include "platform/fsimage/FsiTree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Lays out the image; on failure returns a code and sets `errorText`. Names UDF cannot keep
// whole go to `renamed`. `rockRidge` adds Rock Ridge to the ISO 9660 tree, if there is one.
int32_t FsiBuildLayout(const std::shared_ptr<SFsiTree>& tree, int32_t fileSystems, bool rockRidge,
                       const std::string& volumeName, int64_t creationTime,
                       std::shared_ptr<SFsiLayout>* layout, std::string* errorText,
                       std::vector<std::string>* renamed);
