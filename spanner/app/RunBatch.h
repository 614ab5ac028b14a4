#pragma once

#include "spanner/app/BatchOptions.h"

// The whole job without a window: drop, pack, report. Returns the process's exit status:
// 0 when everything was packed, 1 when anything was left out or refused.
int RunBatch(const BatchOptions& options);
