// Campaigns run end to end through suite-runner on crc32-ppc: shards merged
// equal the whole campaign byte for byte, every line re-run alone with its
// printed ppcsim command gives its outcome, flips of the input give zlib's
// CRC of the flipped bytes, stopping once back to the golden state changes
// nothing, and bad input is refused with one line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "campaign_fixture.h"
#include "command_output.h"
#include "elf_file.h"
#include "hex_text.hpp"
#include "outcome.h"
#include "temp_dir.h"

namespace campaign {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::run_command_with_input;

const std::string kProgram = std::string(SUITE_BIN_DIR) + "/crc32-ppc";

testing_support::CommandStreams suite_runner(std::vector<std::string> args) {
  args.insert(args.begin(), SUITE_RUNNER);
  return run_command_with_input(args, "");
}

std::vector<std::string> inject_args(const std::string& out_dir, std::vector<std::string> more) {
  std::vector<std::string> args{"inject",       "crc32",          "--bin-dir", SUITE_BIN_DIR,
                                "--inputs-dir", SUITE_INPUTS_DIR, "--out-dir", out_dir};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<json> read_lines(const std::string& path) {
  std::vector<json> lines;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) lines.push_back(json::parse(text));
  return lines;
}

std::vector<std::string> words(const std::string& command) {
  std::vector<std::string> out;
  std::istringstream in(command);
  for (std::string w; in >> w;) {
    EXPECT_EQ(w.find_first_of("'\"\\"), std::string::npos) << "a quoted word in " << command;
    out.push_back(w);
  }
  return out;
}

// The bytes of every dumped global in a ppcsim JSON report.
std::map<std::string, std::string> dumped(const json& report) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : report["globals"].items()) out[name] = value["bytes"];
  return out;
}

// One campaign over three models, shared by the tests that read it.
class CrcCampaign : public ::testing::Test {
 protected:
  static constexpr int kFaults = 60;
  static inline harness::TempDir* dir = nullptr;
  static inline std::string lines_file, summary, csv;
  static inline std::string setup_failure;  // a campaign that failed fails every test (not skips them)

  static void SetUpTestSuite() {
    dir = new harness::TempDir("campaign-run-test");
    const std::string whole = (dir->path() / "whole").string();
    fs::create_directories(whole);
    const auto run = suite_runner(inject_args(whole, {"--faults", std::to_string(kFaults), "--model", "reg,mem,insn",
                                                      "--jobs", "3", "--json", "--csv", whole + "/lines.csv"}));
    if (run.status != 0) {
      setup_failure = "the campaign failed (status " + std::to_string(run.status) + "): " + run.err;
      return;
    }
    lines_file = whole + "/crc32-reg+mem+insn-s1.jsonl";
    summary = run.out;
    csv = campaign_testing::read_text(whole + "/lines.csv");
  }
  static void TearDownTestSuite() { delete dir; }
  void SetUp() override { ASSERT_EQ(setup_failure, ""); }
};

TEST_F(CrcCampaign, FourShardsMergedEqualTheWholeCampaignByteForByte) {
  const std::string parts = (dir->path() / "parts").string();
  fs::create_directories(parts);
  std::vector<std::string> merge{"merge"};
  for (int i = 1; i <= 4; ++i) {
    // Each shard with another number of workers.
    const auto run =
        suite_runner(inject_args(parts, {"--faults", std::to_string(kFaults), "--model", "reg,mem,insn", "--shard",
                                         std::to_string(i) + "/4", "--jobs", std::to_string(i)}));
    ASSERT_EQ(run.status, 0) << run.err;
    merge.push_back(parts + "/crc32-reg+mem+insn-s1-" + std::to_string(i) + "of4.jsonl");
  }
  std::swap(merge[1], merge[3]);  // in any order
  const std::string merged = parts + "/merged.jsonl";
  merge.insert(merge.end(), {"--out", merged, "--json", "--csv", parts + "/merged.csv"});
  const auto run = suite_runner(merge);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(campaign_testing::read_text(merged), campaign_testing::read_text(lines_file));
  EXPECT_EQ(run.out, summary);
  EXPECT_EQ(campaign_testing::read_text(parts + "/merged.csv"), csv);
}

TEST_F(CrcCampaign, SummaryCountsAddUpToTheInjections) {
  const json s = json::parse(summary);
  ASSERT_EQ(s["models"].size(), 4u);  // three models and all
  for (const auto& model : s["models"]) {
    std::uint64_t total = 0;
    for (const auto& [name, c] : model["classes"].items()) total += c["count"].get<std::uint64_t>();
    EXPECT_EQ(total, model["injections"].get<std::uint64_t>()) << model["model"];
  }
  EXPECT_EQ(s["models"][3]["injections"], kFaults);
}

TEST_F(CrcCampaign, EachLineRerunAloneGivesItsOutcome) {
  const std::vector<json> lines = read_lines(lines_file);
  const json& header = lines[0]["campaign"];
  const auto golden_run = run_command_with_input(
      {SUITE_BIN_DIR "/ppcsim", "--json", "--dump", "my_crc", "--dump", "my_charcnt", "--dump", "ARR_SIZE", kProgram},
      "");
  ASSERT_EQ(golden_run.status, 0);
  const auto golden = dumped(json::parse(golden_run.out));
  std::set<std::string> classes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const json& line = lines[i];
    const auto rerun = run_command_with_input(words(line["command"]), "");
    const json report = json::parse(rerun.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << line["command"];
    const json& end = report["end"];
    RunEnd run_end{end["kind"] == "exit", end.value("status", 0), end.value("fault", "")};
    std::vector<std::string> differing;
    for (const auto& [name, bytes] : dumped(report))
      if (bytes != golden.at(name)) differing.push_back(name);
    std::vector<std::string> expected_differing = line["differing"];
    std::sort(expected_differing.begin(), expected_differing.end());
    const Outcome outcome = classify(run_end, differing.empty(), header["golden_status"]);
    EXPECT_EQ(outcome_name(outcome), line["outcome"]) << line.dump();
    EXPECT_EQ(report["instructions"], line["instructions"]) << line.dump();
    EXPECT_EQ(run_end.exited ? std::string("exit") : run_end.fault, line["end"]) << line.dump();
    if (outcome == Outcome::sdc) {
      EXPECT_EQ(differing, expected_differing) << line.dump();
    }
    classes.insert(outcome_name(outcome));
  }
  // The sample reaches the classes that matter.
  for (const char* c : {"masked", "sdc", "crash"}) EXPECT_TRUE(classes.count(c)) << c;
}

TEST_F(CrcCampaign, StoppingOnceBackToGoldenChangesNothing) {
  const std::string full = (dir->path() / "full").string();
  fs::create_directories(full);
  const auto run = suite_runner(inject_args(
      full, {"--faults", std::to_string(kFaults), "--model", "reg,mem,insn", "--full-runs", "--jobs", "4"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(campaign_testing::read_text(full + "/crc32-reg+mem+insn-s1.jsonl"),
            campaign_testing::read_text(lines_file));
}

TEST(CrcMemFlips, GiveZlibsCrcOfTheFlippedInputOrTheGoldenOne) {
  harness::TempDir dir("campaign-mem-test");
  const auto run = suite_runner(inject_args(dir.path().string(), {"--faults", "24", "--model", "mem", "--seed", "5"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto in_data = testing_support::read_elf(kProgram).symbol("in_Data");
  ASSERT_TRUE(in_data);
  std::ifstream in(std::string(SUITE_INPUTS_DIR) + "/speech.pcm", std::ios::binary);
  std::vector<unsigned char> input((std::istreambuf_iterator<char>(in)), {});
  const std::size_t used = 1368864;  // ARR_SIZE: the bytes the program reads
  const std::string golden = suite_text::hex_digits(crc32(0, input.data(), used), 8);
  int in_input = 0;
  for (const json& line : read_lines((dir.path() / "crc32-mem-s5.jsonl").string())) {
    if (!line.contains("target")) continue;  // the header
    const std::uint64_t address = std::stoull(line["target"].get<std::string>().substr(4), nullptr, 16);
    if (address < in_data->value || address >= in_data->value + used) continue;
    ++in_input;
    std::vector<unsigned char> flipped = input;
    flipped[address - in_data->value] ^=
        static_cast<unsigned char>(std::stoul(line["mask"].get<std::string>(), nullptr, 16));
    const std::string changed = suite_text::hex_digits(crc32(0, flipped.data(), used), 8);
    const json report = json::parse(run_command_with_input(words(line["command"]), "").out);
    const std::string crc = report["globals"]["my_crc"]["bytes"];
    // Read after the flip: the flipped input's CRC; read before: the golden one.
    EXPECT_TRUE(crc == changed || crc == golden) << line.dump();
    EXPECT_EQ(line["outcome"], crc == golden ? "masked" : "sdc") << line.dump();
  }
  EXPECT_GT(in_input, 12);  // the input is most of the live bytes
}

TEST(CampaignBadInput, IsRefusedWithOneLine) {
  harness::TempDir dir("campaign-bad-input-test");
  const std::string out = dir.path().string();
  // Halves of two small real campaigns that differ in their seed, and a
  // damaged copy of one.
  ASSERT_EQ(suite_runner(inject_args(out, {"--faults", "6", "--seed", "1", "--shard", "1/2"})).status, 0);
  ASSERT_EQ(suite_runner(inject_args(out, {"--faults", "6", "--seed", "2", "--shard", "2/2"})).status, 0);
  const std::string seed1 = out + "/crc32-reg-s1-1of2.jsonl", other_seed = out + "/crc32-reg-s2-2of2.jsonl";
  const std::string text = campaign_testing::read_text(seed1);
  const std::string cut = out + "/cut.jsonl";
  std::ofstream(cut, std::ios::binary) << text.substr(0, text.size() - 20);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "suite-runner: "
  } cases[] = {
      {{"inject", "nope"}, "unknown kernel: nope"},
      {inject_args(out, {"--model", "bogus"}), "unknown or repeated fault model: bogus"},
      {inject_args(out, {"--model", "reg,reg"}), "unknown or repeated fault model: reg"},
      {inject_args(out, {"--faults", "0"}), "--faults"},
      {inject_args(out, {"--faults", "-5"}), "--faults"},
      {inject_args(out, {"--shard", "5/4"}), "bad shard (I/N with 1 <= I <= N): 5/4"},
      {inject_args(out, {"--shard", "0/4"}), "bad shard (I/N with 1 <= I <= N): 0/4"},
      {inject_args(out, {"--model", "mem", "--bits", "9"}), "--bits must be 1 to 8 for model mem: 9"},
      {{"merge", seed1, other_seed}, other_seed + ": from a different campaign than " + seed1 + " (seed 1 vs 2)"},
      {{"merge", cut}, cut + ":4: truncated: the last line has no end of line"},
      {{"merge", out + "/none.jsonl"}, out + "/none.jsonl: cannot be read"},
  };
  for (const auto& c : cases) {
    for (bool json_output : {false, true}) {
      auto args = c.args;
      if (json_output) args.push_back("--json");
      const auto run = suite_runner(args);
      EXPECT_NE(run.status, 0) << c.message;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(run.err.rfind("suite-runner: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      if (json_output) {
        const json error = json::parse(run.out, nullptr, false);
        ASSERT_TRUE(error.is_object()) << run.out;
        EXPECT_NE(error.value("error", "").find(c.message), std::string::npos) << run.out;
      }
    }
  }
}

TEST(CampaignGoldenRun, ThatFailsVerificationStopsTheCampaign) {
  // A bin directory whose crc32-ppc computes something else.
  harness::TempDir dir("campaign-golden-test");
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(fs::path(SUITE_BIN_DIR) / "ppcsim", bin / "ppcsim");
  fs::copy_file(fs::path(SUITE_BIN_DIR) / "sieve-ppc", bin / "crc32-ppc");
  const auto run = suite_runner({"inject", "crc32", "--bin-dir", bin.string(), "--inputs-dir", SUITE_INPUTS_DIR,
                                 "--out-dir", dir.path().string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("suite-runner: golden run of crc32-ppc fails verification: "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "crc32-reg-s1.jsonl"));
}

}  // namespace
}  // namespace campaign
