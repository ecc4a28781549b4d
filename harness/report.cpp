#include "report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace harness {

namespace {

std::string results_text(const Row& row) {
  std::string text;
  for (const auto& result : row.key_results) text += (text.empty() ? "" : " ") + result.name + "=" + result.text;
  return text.empty() ? "-" : text;
}

}  // namespace

std::string exit_text(const RunOutcome& outcome) {
  switch (outcome.end) {
    case RunEnd::exited:
      return std::to_string(outcome.status);
    case RunEnd::killed:
    case RunEnd::crashed: {
      const char* abbrev = sigabbrev_np(outcome.signal);
      return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(outcome.signal);
    }
    case RunEnd::guest_fault:
      return "fault";
    case RunEnd::timeout:
      return "timeout";
    case RunEnd::not_started:
      return "-";
  }
  return "?";
}

void print_table(std::ostream& out, const std::vector<Row>& rows, const std::vector<nlohmann::ordered_json>& records) {
  std::vector<std::vector<std::string>> cells{
      {"deliverable", "target", "exit", "instructions", "ms", "results", "verdict"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const auto& record = records[i];
    const auto& instructions = record["instructions"];
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", record["wall_time_s"]["median"].get<double>() * 1e3);
    cells.push_back({row.deliverable.name, target_name(row.deliverable.target) + " (" + row.outcome.runner + ")",
                     exit_text(row.outcome), instructions.is_null() ? "-" : instructions.dump(), ms, results_text(row),
                     row.verdict()});
  }
  std::vector<std::size_t> widths(cells[0].size(), 0);
  for (const auto& line : cells)
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], line[c].size());
  for (const auto& line : cells) {
    std::string text;
    for (std::size_t c = 0; c < line.size(); ++c) {
      text += line[c];
      if (c + 1 < line.size()) text += std::string(widths[c] - line[c].size() + 2, ' ');
    }
    out << text << '\n';
  }
  for (const auto& row : rows)
    for (const auto& check : row.checks)
      if (!check.passed) out << row.deliverable.name << ": " << check.name << ": " << check.detail << '\n';
}

nlohmann::ordered_json report_json(const std::vector<nlohmann::ordered_json>& records) {
  bool all_verified = !records.empty();
  for (const auto& record : records) all_verified = all_verified && record["verified"].get<bool>();
  return {{"verified", all_verified}, {"deliverables", records}};
}

}  // namespace harness
