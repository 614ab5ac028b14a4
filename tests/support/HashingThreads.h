#pragma once

#include <cstddef>

// The hashing threads alive in this process, found by their name: none may outlive the work
// that started them.
size_t HashingThreads();
