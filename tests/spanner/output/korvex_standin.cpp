// Stands in for korvex in the hand-off's tests: records the arguments it was given and a copy
// of the list file that --file names, then exits with the status the test asks for.
//   KORVEX_STANDIN_RECORD  folder for args (each argument followed by a NUL) and list.burn, and
//                          the same again as args-LABEL and list-LABEL.burn for each label
//   KORVEX_STANDIN_EXIT    exit status (default 0); "signal" ends by SIGKILL
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    const char* record = std::getenv("KORVEX_STANDIN_RECORD");
    if (record != nullptr) {
        std::string label;
        std::string listPath;
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "--label") == 0) {
                label = argv[i + 1];
            } else if (std::strcmp(argv[i], "--file") == 0) {
                listPath = argv[i + 1];
            }
        }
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
    const char* exitText = std::getenv("KORVEX_STANDIN_EXIT");
    if (exitText != nullptr && std::strcmp(exitText, "signal") == 0) {
        std::raise(SIGKILL);
    }
    return exitText != nullptr ? std::atoi(exitText) : 0;
}
