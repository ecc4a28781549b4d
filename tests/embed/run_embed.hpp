#pragma once

#include <string>
#include <vector>

struct EmbedRun {
  int exit_code;  // -1 if embed did not exit normally
  std::string stderr_text;
};

// Runs the embed binary of this build with `args`, capturing its stderr.
EmbedRun run_embed(const std::vector<std::string>& args);
