#pragma once

#include "spanner/output/OutputTools.h"
#include "tests/spanner/support/CRecordingHost.h"
#include "tests/support/FileBytes.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

// A shell script standing in for one of the data scripts.
inline void WriteScript(const std::string& path, const std::string& body)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A host writing into a fresh output folder, with its own data folder (scripts, stub.irp) and
// korvex's stand-in as the burner.
class COutputTest : public ::testing::Test
{
protected:
    COutputTest()
    {
        host.outputDirectory = out.path + "/";
        tools.dataFolder = data.path;
        tools.burnerFolder = STANDIN_FOLDER;
        record = data.Folder("record");
        setenv("KORVEX_STANDIN_RECORD", record.c_str(), 1);
        unsetenv("KORVEX_STANDIN_EXIT");
    }

    // The real data scripts and project template, as installed beside the program.
    void InstallData()
    {
        for (const char* name :
             {"writeiso_joliet.sh", "writeiso_1999.sh", "burnISO.sh", "burnIRP.sh", "stub.irp"}) {
            std::filesystem::copy_file(std::string(DATA_FOLDER) + "/" + name,
                                       data.path + "/" + name);
        }
    }

    CTempFolder out;
    CTempFolder data;
    CTempFolder src;
    CRecordingHost host;
    OutputTools tools;
    std::string record;
};
