/*
 * Counts a campaign's injection lines by model and outcome and renders the result as a text table,
 * a JSON object or CSV. summarize does the counting, and print_summary and summary_json turn its
 * counts into shares and confidence intervals, so both must be given the summary made from the
 * same file. write_csv works from the lines alone and takes its mask and end texts from line_json,
 * which keeps them equal to those in the JSON lines.
 */
#include "campaign_summary.h"

#include <cmath>
#include <cstdio>
#include <ostream>

namespace campaign {

using nlohmann::ordered_json;

namespace {

void add(ModelSummary& s, const InjectionLine& line) {
  ++s.injections;
  // The outcome's numeric value is the slot in `counts`; the printing code indexes the same way.
  ++s.counts[static_cast<std::size_t>(line.outcome)];
  if (line.outcome == Outcome::crash) ++s.crashes[line.end.fault];
  // A run with two differing globals adds one to each of them, so these counts can sum to more
  // than the number of sdc injections.
  if (line.outcome == Outcome::sdc)
    for (const auto& global : line.differing) ++s.sdc_globals[global];
}

std::string percent(double share) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f%%", 100 * share);
  return text;
}

// Zero injections give a share of 0 instead of a division by zero.
double share(std::uint64_t k, std::uint64_t n) { return n ? static_cast<double>(k) / static_cast<double>(n) : 0; }

// Shares in JSON keep six decimals, so the text is the same on every machine
// and easy to read.
double rounded(double value) { return std::round(value * 1e6) / 1e6; }

std::string counts_text(const std::map<std::string, std::uint64_t>& counts) {
  std::string text;
  for (const auto& [name, n] : counts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(n);
  return text;
}

// Text without a comma, quote or newline passes unchanged. Otherwise it is wrapped in quotes and
// inner quotes are doubled: a"b,c becomes "a""b,c".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

}  // namespace

std::vector<ModelSummary> summarize(const CampaignFile& file) {
  std::vector<ModelSummary> summary;
  // One entry per model is made up front, in the campaign's order, so a model without injections
  // still appears with zero counts.
  for (FaultModel m : file.identity.models) {
    summary.emplace_back();
    summary.back().model = model_name(m);
  }
  ModelSummary all;
  all.model = "all";
  for (const auto& line : file.lines) {
    for (auto& s : summary)
      if (s.model == model_name(line.model)) add(s, line);
    add(all, line);
  }
  // With a single model the total would repeat its entry, so "all" is added only for two or more.
  if (summary.size() > 1) summary.push_back(std::move(all));
  return summary;
}

void print_summary(std::ostream& out, const CampaignFile& file, const std::vector<ModelSummary>& summary) {
  const CampaignIdentity& id = file.identity;
  // The number shown is that of the lines present, which for a shard is below the campaign's
  // total; the shard note then adds the total.
  out << "campaign  " << id.kernel << " (" << id.program << "), model " << model_list_name(id.models) << ", " << id.bits
      << (id.bits == 1 ? " bit" : " bits") << ", seed " << id.seed << ", " << file.lines.size() << " injections";
  if (file.shard.count > 1) out << " (shard " << file.shard.name() << " of " << id.faults << ")";
  out << "\ngolden    exit " << id.golden_status << " after " << id.golden_instructions << " instructions; budget "
      << id.budget << " instructions\n\n";
  char row[160];
  std::snprintf(row, sizeof row, "%-6s %-9s %8s %8s   %s\n", "model", "class", "count", "share", "95% interval");
  out << row;
  for (const auto& s : summary) {
    for (Outcome o : kOutcomes) {
      const std::uint64_t k = s.counts[static_cast<std::size_t>(o)];
      const Interval ci = wilson_interval(k, s.injections);
      // The widths match those of the heading row above, so a change to one format needs the same
      // change in the other. snprintf cuts a longer row to the buffer's size.
      std::snprintf(row, sizeof row, "%-6s %-9s %8llu %8s   [%s, %s]\n", s.model.c_str(), outcome_name(o).c_str(),
                    static_cast<unsigned long long>(k), percent(share(k, s.injections)).c_str(),
                    percent(ci.low).c_str(), percent(ci.high).c_str());
      out << row;
    }
    std::snprintf(row, sizeof row, "%-6s %-9s %8llu\n", s.model.c_str(), "total",
                  static_cast<unsigned long long>(s.injections));
    out << row;
    if (!s.crashes.empty()) out << "       crashes: " << counts_text(s.crashes) << '\n';
    if (!s.sdc_globals.empty()) out << "       sdc in:  " << counts_text(s.sdc_globals) << '\n';
  }
}

ordered_json summary_json(const CampaignFile& file, const std::vector<ModelSummary>& summary) {
  ordered_json models = ordered_json::array();
  for (const auto& s : summary) {
    ordered_json classes = ordered_json::object();
    for (Outcome o : kOutcomes) {
      const std::uint64_t k = s.counts[static_cast<std::size_t>(o)];
      const Interval ci = wilson_interval(k, s.injections);
      classes[outcome_name(o)] = {
          {"count", k}, {"share", rounded(share(k, s.injections))}, {"ci95", {rounded(ci.low), rounded(ci.high)}}};
    }
    models.push_back({{"model", s.model},
                      {"injections", s.injections},
                      {"classes", classes},
                      {"crashes", s.crashes},
                      {"sdc_globals", s.sdc_globals}});
  }
  // Starts from the same header as the JSON-lines file, so the summary carries the full identity
  // and shard, and then appends its own keys.
  ordered_json out = header_json(file.identity, file.shard);
  out["injections"] = file.lines.size();
  out["models"] = models;
  return out;
}

void write_csv(std::ostream& out, const CampaignFile& file) {
  out << "index,model,instruction,target,mask,outcome,end,status,differing,instructions,command\n";
  for (const auto& line : file.lines) {
    const ordered_json j = line_json(line);
    std::string differing;
    // Names are joined with semicolons, so a list of several globals stays one field without
    // needing quotes.
    for (const auto& g : line.differing) differing += (differing.empty() ? "" : ";") + g;
    // The order must follow the heading line above. The status stays empty for a run that did not
    // exit, which keeps it distinct from an exit with status 0.
    out << line.index << ',' << model_name(line.model) << ',' << line.instruction << ',' << csv_field(line.target)
        << ',' << j["mask"].get<std::string>() << ',' << outcome_name(line.outcome) << ','
        << j["end"].get<std::string>() << ',' << (line.end.exited ? std::to_string(line.end.status) : "") << ','
        << csv_field(differing) << ',' << line.instructions << ',' << csv_field(line.command) << '\n';
  }
}

}  // namespace campaign
