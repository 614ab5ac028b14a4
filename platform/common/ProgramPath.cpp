/*
 * Path helpers built on std::filesystem, each taking an error_code and returning a fallback
 * instead of throwing.
 */
#include "platform/common/ProgramPath.h"

#include <filesystem>
#include <system_error>

std::string ProgramDirectory()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        // When /proc/self/exe cannot be read, "." is returned.
        return ".";
    }
    return exe.parent_path().string();
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    std::string text = absolute.lexically_normal().string();
    // A closing '/' from the input ("a/b/") is dropped, but "/" alone is kept.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}
