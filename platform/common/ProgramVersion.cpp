/*
 * Returns the build-defined MAVREL_VERSION text and prints it after a program's name.
 */
#include "platform/common/ProgramVersion.h"

#include <cstdio>

const char* ProgramVersion()
{
    return MAVREL_VERSION;
}

void PrintVersion(const char* programName)
{
    std::printf("%s %s\n", programName, ProgramVersion());
}
