/*
 * Builds a burn's one-line result and appends it to the result file that already exists.
 */
#include "burner/session/BurnResult.h"

#include "platform/recording/RecordingResult.h"

#include <fcntl.h>
#include <unistd.h>

std::string BurnResultLine(int32_t code, const std::string& text, size_t leftOut,
                           const std::string& imagePath)
{
    const char* word = kResultFailed;
    // Code 0 with no text, or with files left out, is burned. Code 0 with a text and nothing left
    // out falls through to cancelled or failed.
    if (code >= 0 && (text.empty() || leftOut > 0)) {
        word = kResultBurned;
    } else if (text == "User Canceled!" || code == kRecCancelled) {
        word = kResultCancelled;
    }
    std::string line = std::string(word) + " " + std::to_string(leftOut) + " ";
    // Escaping keeps a path holding a line feed on one result line.
    for (const char c : imagePath) {
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    return line + "\n";
}

bool AppendBurnResult(const std::string& path, const std::string& line)
{
    if (path.empty()) {
        return true;
    }
    // The file was made by whoever asked for it; never create or follow a link to another.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure, and the descriptor is closed either way.
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && written;
}
