// Runs a PowerPC program on our simulator, `ppcsim --json --dump-bytes FILE
// --dump SYM ...`, and turns its JSON report and the dumped bytes into a
// RunOutcome.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "run_outcome.h"

namespace harness {

RunOutcome run_ppcsim(const std::string& ppcsim, const std::string& program, const std::vector<std::string>& globals,
                      std::chrono::milliseconds timeout = std::chrono::minutes(5),
                      const std::vector<std::string>& options = {});  // more ppcsim options, e.g. --no-jit

// Parses what ppcsim wrote on stdout, given the globals that were asked for
// and, after --dump-bytes, the contents of that file (a global then has an
// `offset` there instead of hex `bytes`). Exposed for tests on canned
// reports. A report that is not valid JSON, lacks the end of the run or a
// requested global, or points outside the bytes gives `not_started` with a
// message.
RunOutcome parse_ppcsim_report(const std::string& json_text, const std::vector<std::string>& globals,
                               std::string_view dumped_bytes = {});

}  // namespace harness
