// Campaign files: what is written reads back, damaged files are refused with
// the line at fault, and shards merge into the whole campaign or are refused.
#include "campaign_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "campaign_fixture.h"
#include "temp_dir.h"

namespace campaign {
namespace {

using campaign_testing::fixture_campaign;
using campaign_testing::read_text;
using campaign_testing::shard_of;
using campaign_testing::write_fixture;

class CampaignFiles : public ::testing::Test {
 protected:
  harness::TempDir dir{"campaign-record-test"};
  std::string write_text(const std::string& name, const std::string& text) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST_F(CampaignFiles, ReadsBackWhatWasWritten) {
  const CampaignFile whole = fixture_campaign();
  std::string error;
  auto back = read_campaign(write_fixture(dir.path(), "whole.jsonl", whole), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->identity, whole.identity);
  EXPECT_EQ(back->shard, whole.shard);
  EXPECT_EQ(back->lines, whole.lines);
}

TEST_F(CampaignFiles, DamagedFilesAreRefusedWithTheLine) {
  const std::string text = read_text(write_fixture(dir.path(), "whole.jsonl", fixture_campaign(5)));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  ASSERT_EQ(lines.size(), 6u);
  auto join = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += lines[i];
    return out;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "PATH:"
  } cases[] = {
      {"cut-mid-line", join(0, 4) + lines[4].substr(0, 30), "5: truncated: the last line has no end of line"},
      {"cut-after-a-line", join(0, 4), "4: truncated: ends after 3 of the shard's 5 injections"},
      {"no-newline-at-end", join(0, 6).substr(0, join(0, 6).size() - 1),
       "6: truncated: the last line has no end of line"},
      {"garbage-line", join(0, 2) + "{\"index\": \n" + join(3, 6), "3: not a JSON object"},
      {"lines-swapped", join(0, 2) + lines[3] + lines[2] + join(4, 6), "3: injection 2 where 1 belongs"},
      {"line-twice", join(0, 3) + lines[2] + join(3, 6), "4: injection 1 where 2 belongs"},
      {"no-header", join(1, 6), "1: no \"campaign\""},
      {"empty", "", ": empty, not a campaign file"},
  };
  for (const auto& c : cases) {
    const std::string path = write_text(std::string(c.name) + ".jsonl", c.text);
    std::string error;
    EXPECT_FALSE(read_campaign(path, error)) << c.name;
    const std::string expected = c.error.front() == ':' ? path + c.error : path + ":" + c.error;
    EXPECT_EQ(error, expected) << c.name;
  }
}

TEST_F(CampaignFiles, ShardsMergeIntoTheWholeCampaign) {
  const CampaignFile whole = fixture_campaign();
  std::vector<std::string> paths;
  for (std::uint64_t i : {3, 1, 4, 2})  // any order
    paths.push_back(write_fixture(dir.path(), "shard" + std::to_string(i), shard_of(whole, Shard{i, 4})));
  std::string error;
  auto merged = merge_shards(paths, error);
  ASSERT_TRUE(merged) << error;
  std::ostringstream a, b;
  write_campaign(a, *merged);
  write_campaign(b, whole);
  EXPECT_EQ(a.str(), b.str());
}

TEST_F(CampaignFiles, MergeRefusesShardsThatDoNotMakeOneCampaign) {
  const CampaignFile whole = fixture_campaign();
  auto changed = [&](auto change) {
    CampaignFile other = whole;
    change(other.identity);
    return shard_of(other, Shard{2, 2});
  };
  const std::string first = write_fixture(dir.path(), "first", shard_of(whole, Shard{1, 2}));
  struct Case {
    const char* name;
    CampaignFile second;
    std::string error;  // after "PATH: "
  } cases[] = {
      {"other-seed", changed([](CampaignIdentity& id) { id.seed = 8; }),
       "from a different campaign than " + first + " (seed 7 vs 8)"},
      {"other-model", changed([](CampaignIdentity& id) { id.models = {FaultModel::reg}; }),
       "from a different campaign than " + first + " (models [\"reg\",\"mem\"] vs [\"reg\"])"},
      {"other-program", changed([](CampaignIdentity& id) { id.program_sha256 = std::string(64, 'b'); }),
       "from a different campaign than " + first + " (program_sha256 \"" + std::string(64, 'a') + "\" vs \"" +
           std::string(64, 'b') + "\")"},
      {"same-shard", shard_of(whole, Shard{1, 2}), "shard 1/2 also given as " + first},
      {"other-split", shard_of(whole, Shard{2, 3}), "shard 2/3 of another split than 1/2 of " + first},
  };
  for (auto& c : cases) {
    const std::string second = write_fixture(dir.path(), c.name, c.second);
    std::string error;
    EXPECT_FALSE(merge_shards({first, second}, error)) << c.name;
    EXPECT_EQ(error, second + ": " + c.error) << c.name;
  }
  std::string error;
  EXPECT_FALSE(merge_shards({first}, error));
  EXPECT_EQ(error, "shard 2/2 is missing (1 of 2 given)");
}

TEST(ParseShard, AcceptsOnlyISlashNWithIWithinN) {
  EXPECT_EQ(parse_shard("1/1"), (Shard{1, 1}));
  EXPECT_EQ(parse_shard("4/4"), (Shard{4, 4}));
  for (const char* bad : {"5/4", "0/4", "4", "/4", "1/", "-1/4", "1/0", "a/b", "1/4x", " 1/4"})
    EXPECT_FALSE(parse_shard(bad)) << bad;
}

}  // namespace
}  // namespace campaign
