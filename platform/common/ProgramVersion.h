#pragma once

// The version of the package, the programs and the About box: the build's project version.
const char* ProgramVersion();

// "NAME VERSION\n", as every program prints it for --version.
void PrintVersion(const char* programName);
