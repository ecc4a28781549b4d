// Runs a tool (objdump, readelf) and captures what it writes on stdout.
#pragma once

#include <string>
#include <vector>

namespace sieve_tests {

struct CommandOutput {
    int status = -1;  // exit status; -1 when it could not be run or did not exit
    std::string out;
};

// argv[0] is searched in PATH; stderr is left to the test's own.
CommandOutput run_command(const std::vector<std::string>& argv);

}  // namespace sieve_tests
