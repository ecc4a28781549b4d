// A self-contained HTML report of a campaign (one file, nothing fetched):
// a bar chart of the outcome classes per model and the distribution of the
// SDCs over the instruction number of the program's run, both drawn in the
// browser from the data embedded in the page.
#pragma once

#include <string>
#include <vector>

#include "campaign_summary.h"

namespace campaign {

// Bars of the SDC distribution over [0, golden instructions).
inline constexpr int kSdcBins = 20;

std::string html_report(const CampaignFile& file, const std::vector<ModelSummary>& summary);

}  // namespace campaign
