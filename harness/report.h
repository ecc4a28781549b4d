// The runner's outputs, all from the same result records: an aligned table
// for people, one JSON object, JSON lines (one record a line) and CSV.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "suite_run.h"

namespace harness {

// deliverable | target (runner) | exit | instructions | ms | results |
// verdict, then one line per failed check with its detail.
void print_table(std::ostream& out, const std::vector<Row>& rows, const std::vector<nlohmann::ordered_json>& records);

// {"verified": bool, "deliverables": [record, ...]}.
nlohmann::ordered_json report_json(const std::vector<nlohmann::ordered_json>& records);

// The exit column: the status, or what ended the run instead.
std::string exit_text(const RunOutcome& outcome);

}  // namespace harness
