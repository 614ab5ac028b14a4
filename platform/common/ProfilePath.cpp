/*
 * Picks where a profile file lives. An environment override comes first; next, a place beside a
 * writable program that is not installed; else the user's config folder, which is created on the
 * way.
 */
#include "platform/common/ProfilePath.h"

#include "platform/common/DataFolder.h"
#include "platform/common/ProgramPath.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

std::string ProfilePath(const char* envName, const std::string& fileName)
{
    if (std::string path = Env(envName); !path.empty()) {
        return path;
    }
    return ProfilePathIn(ProgramDirectory(), fileName);
}

std::string ProfilePathIn(const std::string& programDir, const std::string& fileName)
{
    // An installed program's folder is the system's (/usr/bin), writable or not: root running
    // it must not leave a profile there.
    if (!RunsInstalled(programDir) && access(programDir.c_str(), W_OK) == 0) {
        return programDir + "/" + fileName;
    }
    std::string configHome = Env("XDG_CONFIG_HOME");
    if (configHome.empty()) {
        // When XDG_CONFIG_HOME is unset or empty, the config folder is ~/.config.
        configHome = Env("HOME") + "/.config";
    }
    const std::string folder = configHome + "/mavrel";
    // Either folder may already exist. The result of mkdir is not used and the path is returned
    // either way; folders made here get mode 0700.
    mkdir(configHome.c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    return folder + "/" + fileName;
}
