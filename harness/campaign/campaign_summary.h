// The summary of a campaign: per model, the count of each outcome class with
// its share and 95% Wilson interval, the crashes by fault and the SDCs by
// result global; as a table for people, JSON for scripts, CSV of the lines.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "campaign_record.h"

namespace campaign {

struct ModelSummary {
  std::string model;  // a model's name, or "all" over several
  std::uint64_t injections = 0;
  std::array<std::uint64_t, kOutcomes.size()> counts{};  // in kOutcomes order
  std::map<std::string, std::uint64_t> crashes;          // by fault
  std::map<std::string, std::uint64_t> sdc_globals;      // SDCs in which each global differs
};

// One entry per model of the campaign, plus "all" when it has several.
std::vector<ModelSummary> summarize(const CampaignFile& file);

void print_summary(std::ostream& out, const CampaignFile& file, const std::vector<ModelSummary>& summary);
nlohmann::ordered_json summary_json(const CampaignFile& file, const std::vector<ModelSummary>& summary);
// One row per injection, the JSON lines' fields as columns.
void write_csv(std::ostream& out, const CampaignFile& file);

}  // namespace campaign
