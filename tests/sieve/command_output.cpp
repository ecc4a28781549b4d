#include "command_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace sieve_tests {

namespace {

// One argument for /bin/sh, single-quoted.
std::string quoted(const std::string& argument) {
    std::string result = "'";
    for (char c : argument) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    result += '\'';
    return result;
}

}  // namespace

CommandOutput run_command(const std::vector<std::string>& argv) {
    std::string command;
    for (const auto& argument : argv) {
        if (!command.empty()) command += ' ';
        command += quoted(argument);
    }
    CommandOutput result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace sieve_tests
