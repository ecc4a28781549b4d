// Small campaign files with known contents, for the record, merge and
// report tests.
#pragma once

#include <filesystem>
#include <string>

#include "campaign_record.h"

namespace campaign_testing {

// A campaign of `faults` injections over models reg and mem whose outcomes
// cycle through the classes in a fixed pattern (see the .cpp).
campaign::CampaignFile fixture_campaign(std::uint64_t faults = 23);

// Only the shard's lines of `whole`, with the shard in its header.
campaign::CampaignFile shard_of(const campaign::CampaignFile& whole, const campaign::Shard& shard);

// Writes `file` into `dir` / `name` and returns the path.
std::string write_fixture(const std::filesystem::path& dir, const std::string& name,
                          const campaign::CampaignFile& file);

std::string read_text(const std::string& path);

}  // namespace campaign_testing
