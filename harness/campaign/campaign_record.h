// The JSON-lines record of a campaign: one header line naming the campaign
// (everything that decides its injections and their outcomes) and its
// shard, then one line per injection in index order. Shards of one campaign
// differ only in their shard; merging them gives the file of the whole.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fault_model.h"
#include "outcome.h"

namespace campaign {

struct CampaignIdentity {
  std::string kernel;
  std::string program;         // the deliverable's path as given
  std::string program_sha256;  // of its bytes
  std::vector<FaultModel> models;
  unsigned bits = 1;
  std::uint64_t seed = 0;
  std::uint64_t faults = 0;
  std::uint64_t golden_instructions = 0;
  int golden_status = 0;
  std::uint64_t budget = 0;          // instructions an injected run may take before it is a hang
  std::vector<std::string> globals;  // the result globals compared, in catalogue order

  bool operator==(const CampaignIdentity&) const = default;
};

// The I-th (1-based) of N disjoint slices: the injections whose index is
// I-1 modulo N.
struct Shard {
  std::uint64_t index = 1, count = 1;
  bool holds(std::uint64_t injection) const { return injection % count == index - 1; }
  std::uint64_t size(std::uint64_t faults) const { return faults / count + (faults % count >= index ? 1 : 0); }
  std::string name() const { return std::to_string(index) + "/" + std::to_string(count); }
  bool operator==(const Shard&) const = default;
};

// "I/N" with 1 <= I <= N; nothing otherwise.
std::optional<Shard> parse_shard(const std::string& text);

struct InjectionLine {
  std::uint64_t index = 0;
  FaultModel model = FaultModel::reg;
  std::uint64_t instruction = 0;  // completed instructions before the flip
  std::string target;             // "r5", "f3", "mem:0x10012f40", "insn:0x100003a8"
  std::uint64_t mask = 0;
  Outcome outcome = Outcome::masked;
  RunEnd end;
  std::vector<std::string> differing;  // result globals unlike the golden run's
  std::uint64_t instructions = 0;      // completed by the injected run
  std::string command;                 // re-runs this injection alone

  bool operator==(const InjectionLine&) const = default;
};

nlohmann::ordered_json header_json(const CampaignIdentity& identity, const Shard& shard);
nlohmann::ordered_json line_json(const InjectionLine& line);
// One line of text for the file (no newline).
std::string json_line(const nlohmann::ordered_json& value);

struct CampaignFile {
  CampaignIdentity identity;
  Shard shard;
  std::vector<InjectionLine> lines;
};

// Writes header and lines, each ending in a newline.
void write_campaign(std::ostream& out, const CampaignFile& file);

// Reads a campaign file, checking that every line is whole and valid, that
// the lines are exactly the shard's injections in order. Returns nothing and
// sets `error` to "FILE:LINE: what is wrong" (or "FILE: ...").
std::optional<CampaignFile> read_campaign(const std::string& path, std::string& error);

// Joins shards of one campaign into the file of the whole campaign, or sets
// `error` (naming the file) for shards of different campaigns, a shard given
// twice or one missing.
std::optional<CampaignFile> merge_shards(const std::vector<std::string>& paths, std::string& error);

}  // namespace campaign
