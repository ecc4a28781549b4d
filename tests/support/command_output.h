// Runs a tool (objdump, readelf, ppcsim) and captures what it writes on stdout.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct CommandOutput {
  int status = -1;  // exit status; -1 when it could not be run or did not exit
  std::string out;
};

// argv[0] is searched in PATH and run without a shell, so arguments need no
// quoting; stderr is left to the test's own.
CommandOutput run_command(const std::vector<std::string>& argv);

struct CommandStreams {
  int status = -1;  // as above
  std::string out, err;
};

// The same with `input` on the tool's stdin and its stderr captured too.
CommandStreams run_command_with_input(const std::vector<std::string>& argv, const std::string& input);

}  // namespace testing_support
