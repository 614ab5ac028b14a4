// Stands in for korvex in the hand-off's tests: records the arguments it was given and a copy
// of the list file that --file names, then ends as the test asks.
//   KORVEX_STANDIN_RECORD  folder for args (each argument followed by a NUL) and list.burn, and
//                          the same again as args-LABEL and list-LABEL.burn for each label
//   KORVEX_STANDIN_END     how the burn ends: burned (LABEL.iso beside the list, the default),
//                          closed (the window closed without a burn), failed, cancelled,
//                          leftout:N (burned with N files left out); KORVEX_STANDIN_END_LABEL
//                          for one label. Each is appended to --result FILE as korvex does.
//   KORVEX_STANDIN_EXIT    exit status instead (no result line unless an end is named);
//                          "signal" ends by SIGKILL
//   KORVEX_STANDIN_SLEEP   seconds to wait first; SIGTERM, SIGINT or SIGHUP then writes
//                          RECORD/terminated and ends with 143
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char* gRecord = nullptr;

void OnTerm(int)
{
    if (gRecord != nullptr) {
        char path[4096];
        std::strncpy(path, gRecord, sizeof path - 16);
        path[sizeof path - 16] = '\0';
        std::strcat(path, "/terminated");
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    _exit(143);
}

} // namespace

int main(int argc, char** argv)
{
    const char* record = std::getenv("KORVEX_STANDIN_RECORD");
    gRecord = record;
    std::string label;
    std::string listPath;
    std::string resultPath;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--label") == 0) {
            label = argv[i + 1];
        } else if (std::strcmp(argv[i], "--file") == 0) {
            listPath = argv[i + 1];
        } else if (std::strcmp(argv[i], "--result") == 0) {
            resultPath = argv[i + 1];
        }
    }
    // Before the record of the call: a test signals as soon as it sees that record.
    if (std::getenv("KORVEX_STANDIN_SLEEP") != nullptr) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            std::signal(signal, OnTerm);
        }
    }
    if (record != nullptr) {
        for (const std::string& suffix : {std::string(), "-" + label}) {
            std::ofstream args(std::string(record) + "/args" + suffix, std::ios::binary);
            for (int i = 1; i < argc; ++i) {
                args << argv[i] << '\0';
            }
            if (!listPath.empty()) {
                std::ifstream list(listPath, std::ios::binary);
                std::ofstream copy(std::string(record) + "/list" + suffix + ".burn",
                                   std::ios::binary);
                copy << list.rdbuf();
            }
        }
    }
    if (const char* sleepText = std::getenv("KORVEX_STANDIN_SLEEP")) {
        sleep(static_cast<unsigned>(std::atoi(sleepText)));
    }
    const char* exitText = std::getenv("KORVEX_STANDIN_EXIT");
    if (exitText != nullptr && std::strcmp(exitText, "signal") == 0) {
        std::raise(SIGKILL);
    }
    const char* endText = std::getenv(("KORVEX_STANDIN_END_" + label).c_str());
    if (endText == nullptr) {
        endText = std::getenv("KORVEX_STANDIN_END");
    }
    if (endText == nullptr && exitText != nullptr) {
        return std::atoi(exitText);
    }
    const std::string end = endText != nullptr ? endText : "burned";
    std::string line;
    int status = 0;
    if (end == "burned" || end.rfind("leftout:", 0) == 0) {
        const std::string folder =
            listPath.find('/') == std::string::npos ? "." : listPath.substr(0, listPath.rfind('/'));
        const std::string image = folder + "/" + label + ".iso";
        std::ofstream(image, std::ios::binary) << "image of " << label;
        const std::string leftOut = end == "burned" ? "0" : end.substr(8);
        line = "burned " + leftOut + " " + image + "\n";
        status = leftOut == "0" ? 0 : 1;
    } else if (end == "failed" || end == "cancelled") {
        line = end + " 0 \n";
        status = 1;
    }
    if (!resultPath.empty() && !line.empty()) {
        std::ofstream(resultPath, std::ios::app | std::ios::binary) << line;
    }
    return exitText != nullptr ? std::atoi(exitText) : status;
}
