#pragma once

#include "spanner/mastering/GraftList.h"
#include "spanner/model/DiskPlan.h"
#include "spanner/output/OutputTools.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ISpannerHost;
struct SCommandSettings;

// How far the mastering tool says it is (its last "NN.NN% done"), as a fraction.
std::optional<double> LastPercentDone(std::string_view output);

// Makes the disk's ISO image through the writeiso script that the format asks for. The script
// writes into a hidden work folder beside the image, and the image gets its name only when the
// script exited normally with status 0, the image fits the Disk Size, and every source is
// still as planned; otherwise a message says why and no image is left behind.
bool WriteIsoImage(ISpannerHost& host, const SCommandSettings& settings, const OutputTools& tools,
                   const DiskLayout& layout, const std::string& imageFile);
