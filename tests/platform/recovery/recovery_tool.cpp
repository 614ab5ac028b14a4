// For tests that make images with outside tools:
//   recovery_tool sectors PROTECTED PERCENT      prints the recovery file's sectors
//   recovery_tool fill IMAGE START PERCENT        writes the recovery data into the image
#include "platform/recovery/RecoveryCode.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "sectors" && argc == 4) {
        std::printf("%llu\n", static_cast<unsigned long long>(RecoverySectors(
                                  std::strtoull(argv[2], nullptr, 10), std::atoi(argv[3]))));
        return 0;
    }
    if (command == "fill" && argc == 5) {
        std::string error;
        if (FillRecoveryInImage(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]),
                                error) != 0) {
            std::fprintf(stderr, "recovery_tool: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: recovery_tool sectors PROTECTED PERCENT | fill IMAGE START "
                         "PERCENT\n");
    return 2;
}
