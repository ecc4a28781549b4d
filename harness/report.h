// The runner's two outputs: an aligned table for people and one JSON object
// for scripts, both from the same rows.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "suite_run.h"

namespace harness {

// deliverable | target (runner) | exit | results | verdict, then one line per
// failed check with its detail.
void print_table(std::ostream& out, const std::vector<Row>& rows);

// {"verified": bool, "toolchains": ..., "deliverables": [...]}.
nlohmann::ordered_json report_json(const std::vector<Row>& rows, const nlohmann::ordered_json& toolchains);

// The exit column: the status, or what ended the run instead.
std::string exit_text(const RunOutcome& outcome);

}  // namespace harness
