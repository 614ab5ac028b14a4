#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Outside programs for tests (the real readers, our own tools), run with an argument vector
// through CProcess: standard input is empty, output and errors are kept apart.

struct SRunResult
{
    int exitCode = -1;  // -1 after a signal; 127 when the program could not be started
    std::string output; // standard output, all of it
    std::string errors; // standard error
};

// argv[0] with a '/' runs as named; a bare name is searched on PATH.
SRunResult RunProgram(const std::vector<std::string>& argv);
// Passes standard output to `consume` as it comes without keeping it, for outputs too large to
// hold; standard error is dropped. Returns the exit code as SRunResult has it.
int RunStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const char*, size_t)>& consume);
bool HaveProgram(const std::string& name);
