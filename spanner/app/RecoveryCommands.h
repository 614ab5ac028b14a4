#pragma once

#include <span>
#include <string>

class CBatchHost;

// mavrel --repair SOURCE --out IMAGE: rebuilds a damaged image or disc from its recovery data.
// 0 when IMAGE was written whole, 1 when it could not be, 2 on bad arguments.
int RunRepair(std::span<const std::string> operands);

// The line --verify adds for an image or drive with recovery data: how many sectors are
// damaged and whether they can be rebuilt. Prints nothing for a folder or a source without
// recovery data; true when it found damage. `searchAll` looks for the recovery data in the whole
// source, not only near its end.
bool PrintRecoveryLine(CBatchHost& host, const std::string& path, bool searchAll);
