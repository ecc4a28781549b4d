// Runs a PowerPC program on our simulator, `ppcsim --json --dump SYM ...`,
// and turns its JSON report into a RunOutcome.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "run_outcome.h"

namespace harness {

RunOutcome run_ppcsim(const std::string& ppcsim, const std::string& program, const std::vector<std::string>& globals,
                      std::chrono::milliseconds timeout = std::chrono::minutes(5),
                      const std::vector<std::string>& options = {});  // more ppcsim options, e.g. --no-jit

// Parses what ppcsim wrote on stdout, given the globals that were asked for.
// Exposed for tests on canned reports. A report that is not valid JSON, lacks
// the end of the run or a requested global gives `not_started` with a message.
RunOutcome parse_ppcsim_report(const std::string& json_text, const std::vector<std::string>& globals);

}  // namespace harness
