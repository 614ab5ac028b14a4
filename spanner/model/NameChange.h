#pragma once

#include <string>
#include <vector>

// A name one of a disc's file systems will hold otherwise than the plan gives it (cut to the
// file system's length, a character it cannot hold replaced, numbered after a clash).
struct SNameChange
{
    std::string discPath;   // the file or folder as planned, from the disc's root
    std::string discName;   // its name (the last one of the path) as that file system holds it
    std::string fileSystem; // "UDF", "Joliet"
};

// Per disk of a plan, in the plan's order.
using PlanNameChanges = std::vector<std::vector<SNameChange>>;
