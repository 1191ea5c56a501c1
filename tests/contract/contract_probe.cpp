// The contract table as a program of its own, for a provider that no test
// links in-process (the Windows build's, under Wine): runs every row against
// the device with the serial given, says each row that differed, and ends
// with the count of both.
#include <cstdio>
#include <string>
#include <vector>

#include "driver_contract.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SERIAL\n", argv[0]);
        return 2;
    }
    std::vector<char> serial(argv[1], argv[1] + std::string(argv[1]).size() + 1);
    int passed = 0;
    int failed = 0;
    // First, while this process has made no list.
    const std::string beforeCreate = driver_contract::ListBeforeAnyCreate();
    if (beforeCreate.empty()) {
        ++passed;
    } else {
        ++failed;
        std::printf("ListBeforeAnyCreate: %s\n", beforeCreate.c_str());
    }
    for (const driver_contract::Row &row : driver_contract::Rows()) {
        const std::string differences = driver_contract::Run(row, serial.data(), nullptr);
        if (differences.empty()) {
            ++passed;
        } else {
            ++failed;
            std::printf("%s: %s\n", row.name.c_str(), differences.c_str());
        }
    }
    std::printf("driver contract: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
