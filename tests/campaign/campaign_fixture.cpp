#include "campaign_fixture.h"

#include <fstream>
#include <sstream>

namespace campaign_testing {

using namespace campaign;

CampaignFile fixture_campaign(std::uint64_t faults) {
  CampaignFile file;
  file.identity = CampaignIdentity{
      "crc32", "build/bin/crc32-ppc",   std::string(64, 'a'), {FaultModel::reg, FaultModel::mem}, 1, 7, faults, 1000, 0,
      2000,    {"my_crc", "my_charcnt"}};
  for (std::uint64_t i = 0; i < faults; ++i) {
    InjectionLine line;
    line.index = i;
    line.model = i % 2 ? FaultModel::mem : FaultModel::reg;
    line.instruction = (i * 137) % 1000;
    line.target = i % 2 ? std::string("mem:0x10020000") : std::string("r").append(std::to_string(i % 32));
    line.mask = std::uint64_t{1} << (i % 8);
    line.outcome = kOutcomes[(i / 2) % kOutcomes.size()];
    switch (line.outcome) {
      case Outcome::masked:
        line.end = RunEnd{true, 0, ""};
        break;
      case Outcome::sdc:
        line.end = RunEnd{true, 0, ""};
        line.differing = {"my_crc"};
        break;
      case Outcome::detected:
        line.end = RunEnd{true, 1, ""};
        break;
      case Outcome::crash:
        line.end = RunEnd{false, 0, i % 4 ? "unmapped-access" : "unknown-instruction"};
        break;
      case Outcome::hang:
        line.end = RunEnd{false, 0, kBudgetFault};
        break;
    }
    line.instructions = line.outcome == Outcome::hang ? 2000 : 1000;
    line.command = "build/bin/ppcsim --inject " + line.target + "^0x1@" + std::to_string(line.instruction) +
                   " build/bin/crc32-ppc";
    file.lines.push_back(line);
  }
  return file;
}

CampaignFile shard_of(const CampaignFile& whole, const Shard& shard) {
  CampaignFile part{whole.identity, shard, {}};
  for (const auto& line : whole.lines)
    if (shard.holds(line.index)) part.lines.push_back(line);
  return part;
}

std::string write_fixture(const std::filesystem::path& dir, const std::string& name, const CampaignFile& file) {
  const std::string path = (dir / name).string();
  std::ofstream out(path, std::ios::binary);
  write_campaign(out, file);
  return path;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace campaign_testing
