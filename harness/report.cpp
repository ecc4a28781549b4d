#include "report.h"

#include <algorithm>
#include <cstring>

namespace harness {

namespace {

std::string results_text(const Row& row) {
  std::string text;
  for (const auto& result : row.key_results) text += (text.empty() ? "" : " ") + result.name + "=" + result.value;
  return text.empty() ? "-" : text;
}

// A decoded global as JSON numbers; large arrays are left out to keep the
// report small.
nlohmann::ordered_json values_json(const DecodedGlobal& global) {
  constexpr std::size_t max_values = 256;
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  for (const auto& field : global.fields) {
    if (field.values.size() > max_values) continue;
    fields[field.name] =
        field.values.size() == 1 ? nlohmann::ordered_json(field.values[0]) : nlohmann::ordered_json(field.values);
  }
  return fields;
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

void print_table(std::ostream& out, const std::vector<Row>& rows) {
  std::vector<std::vector<std::string>> cells{{"deliverable", "target", "exit", "results", "verdict"}};
  for (const auto& row : rows) {
    cells.push_back({row.deliverable.name, target_name(row.deliverable.target) + " (" + row.outcome.runner + ")",
                     exit_text(row.outcome), results_text(row), row.verdict()});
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

nlohmann::ordered_json report_json(const std::vector<Row>& rows, const nlohmann::ordered_json& toolchains) {
  nlohmann::ordered_json deliverables = nlohmann::ordered_json::array();
  bool all_verified = !rows.empty();
  for (const auto& row : rows) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const auto& check : row.checks)
      checks.push_back({{"name", check.name}, {"passed", check.passed}, {"detail", check.detail}});
    nlohmann::ordered_json results = nlohmann::ordered_json::object();
    for (const auto& result : row.key_results) results[result.name] = result.value;
    nlohmann::ordered_json globals = nlohmann::ordered_json::object();
    if (row.globals)
      for (const auto& [name, global] : *row.globals) globals[name] = values_json(global);
    nlohmann::ordered_json end{{"kind", run_end_name(row.outcome.end)}, {"description", describe_end(row.outcome)}};
    if (row.outcome.end == RunEnd::exited) end["status"] = row.outcome.status;
    if (row.outcome.signal) end["signal"] = row.outcome.signal;
    if (!row.outcome.message.empty()) end["message"] = row.outcome.message;
    deliverables.push_back({
        {"deliverable", row.deliverable.name},
        {"kernel", row.kernel ? row.kernel->name : ""},
        {"target", target_name(row.deliverable.target)},
        {"runner", row.outcome.runner},
        {"end", end},
        {"results", results},
        {"globals", globals},
        {"checks", checks},
        {"verified", row.verified()},
        {"verdict", row.verdict()},
    });
    all_verified = all_verified && row.verified();
  }
  return {{"verified", all_verified}, {"toolchains", toolchains}, {"deliverables", deliverables}};
}

}  // namespace harness
