// suite-runner end to end, on the real deliverables and on a bin directory
// with a deliberately wrong CRC-32 program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "hex_text.hpp"
#include "temp_dir.h"

using namespace harness;
using nlohmann::json;

namespace {

struct RunResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

RunResult run_runner(std::vector<std::string> args) {
  TempDir dir("runner-test");
  args.insert(args.begin(), SUITE_RUNNER);
  std::string error;
  auto child = ChildProcess::start(args, (dir.path() / "out").string(), (dir.path() / "err").string(), error);
  EXPECT_TRUE(child) << error;
  RunResult result;
  if (!child) return result;
  auto status = child->wait_until(ChildProcess::Clock::now() + std::chrono::minutes(10));
  EXPECT_TRUE(status && WIFEXITED(*status));
  if (status && WIFEXITED(*status)) result.exit_status = WEXITSTATUS(*status);
  result.out = read_text(dir.path() / "out");
  result.err = read_text(dir.path() / "err");
  return result;
}

unsigned long zlib_crc() {
  std::string bytes = read_text(std::string(SUITE_INPUTS_DIR) + "/speech.pcm");
  return crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), 1368864);
}

std::string zlib_crc_text() { return suite_text::hex32(static_cast<std::uint32_t>(zlib_crc())); }

const json* row_of(const json& report, const std::string& deliverable) {
  for (const auto& row : report["deliverables"])
    if (row["program"] == deliverable) return &row;
  return nullptr;
}

TEST(SuiteRunner, JsonReportVerifiesBothCrc32Programs) {
  RunResult run = run_runner({"--bin-dir", SUITE_BIN_DIR, "--inputs-dir", SUITE_INPUTS_DIR, "--json"});
  json report = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
  EXPECT_EQ(run.exit_status, report["verified"].get<bool>() ? 0 : 1);
  for (const char* name : {"crc32-x86-64", "crc32-ppc"}) {
    const json* row = row_of(report, name);
    ASSERT_TRUE(row) << name;
    EXPECT_EQ((*row)["verdict"], "verified") << row->dump(2);
    EXPECT_EQ((*row)["exit"]["status"], 0);
    EXPECT_EQ((*row)["figures"]["my_crc"], zlib_crc());
    EXPECT_EQ((*row)["globals"]["my_crc"], zlib_crc());
    EXPECT_EQ((*row)["figures"]["my_charcnt"], 1368864);
    const std::string other = std::string(name) == "crc32-ppc" ? "crc32-x86-64" : "crc32-ppc";
    bool cross_checked = false;
    for (const auto& check : (*row)["checks"])
      if (check["name"] == "same as " + other) cross_checked = check["passed"];
    EXPECT_TRUE(cross_checked) << row->dump(2);
  }
}

TEST(SuiteRunner, TableShowsEveryDeliverableWithItsRunner) {
  RunResult run = run_runner({"--bin-dir", SUITE_BIN_DIR, "--inputs-dir", SUITE_INPUTS_DIR, "--ppc-runner", "qemu"});
  std::istringstream lines(run.out);
  std::string header, line;
  std::getline(lines, header);
  EXPECT_EQ(header.rfind("deliverable", 0), 0u) << run.out;
  bool saw_x86 = false, saw_ppc = false;
  while (std::getline(lines, line)) {
    if (line.rfind("crc32-x86-64 ", 0) == 0) saw_x86 = line.find("x86-64 (native)") != std::string::npos;
    if (line.rfind("crc32-ppc ", 0) == 0) saw_ppc = line.find("ppc (qemu)") != std::string::npos;
    if (line.rfind("crc32-", 0) == 0) {
      EXPECT_NE(line.find(zlib_crc_text()), std::string::npos) << line;
      EXPECT_EQ(line.substr(line.size() - 8), "verified") << line;
    }
  }
  EXPECT_TRUE(saw_x86 && saw_ppc) << run.out;
}

TEST(SuiteRunner, AWrongChecksumFailsItsRowAndTheCrossCheck) {
  TempDir bin("runner-bin");
  std::filesystem::copy_file(std::string(HARNESS_PROBE_DIR) + "/fake-crc32", bin.path() / "crc32-x86-64");
  std::filesystem::create_symlink(std::string(SUITE_BIN_DIR) + "/crc32-ppc", bin.path() / "crc32-ppc");
  RunResult run = run_runner({"--bin-dir", bin.path().string(), "--inputs-dir", SUITE_INPUTS_DIR, "--json"});
  EXPECT_EQ(run.exit_status, 1);
  json report = json::parse(run.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
  EXPECT_FALSE(report["verified"].get<bool>());
  ASSERT_EQ(report["deliverables"].size(), 2u);
  EXPECT_EQ((*row_of(report, "crc32-x86-64"))["verdict"], "FAILED: my_crc is zlib's CRC-32");
  const json& ppc = *row_of(report, "crc32-ppc");
  EXPECT_EQ(ppc["verdict"], "FAILED: same as crc32-x86-64");
  EXPECT_EQ(ppc["checks"].back()["detail"], "my_crc: " + zlib_crc_text() + " vs 0x12345678");
}

TEST(SuiteRunner, BadInputGivesOneLineAndNoReport) {
  TempDir empty("runner-empty");
  const std::vector<std::vector<std::string>> cases{
      {"--bin-dir", "/nonexistent/bin"},
      {"--bin-dir", SUITE_BIN_DIR, "--inputs-dir", "/nonexistent/inputs"},
      {"--bin-dir", SUITE_BIN_DIR, "--inputs-dir", SUITE_INPUTS_DIR, "--build-dir", "/nonexistent/build"},
      {"--bin-dir", SUITE_BIN_DIR, "--inputs-dir", SUITE_INPUTS_DIR, "--source-dir", "/nonexistent/source"},
      {"--bin-dir", SUITE_BIN_DIR, "--inputs-dir", SUITE_INPUTS_DIR, "--ppcsim", "/nonexistent/ppcsim"},
      {"--bin-dir", SUITE_BIN_DIR, "--repeat", "0"},
      {"--bin-dir", SUITE_BIN_DIR, "--csv", "--json-lines"},
      {"--bin-dir", empty.path().string(), "--inputs-dir", SUITE_INPUTS_DIR},
      {"--bin-dir", empty.path().string(), "--inputs-dir", SUITE_INPUTS_DIR, "--ppc-runner", "ppcsim"},
      {"--ppc-runner", "bochs"},
      {"--no-such-option"},
      {"--timeout", "1e10"},
      {"--timeout", "1e300"},
      {"--timeout", "nan"},
      {"--timeout", "inf"},
      {"--timeout", "0.0001"},
      {"--timeout", "-1"},
  };
  for (const auto& args : cases) {
    RunResult run = run_runner(args);
    std::string shown = args.back();
    EXPECT_NE(run.exit_status, 0) << shown;
    EXPECT_TRUE(run.out.empty()) << shown << ": " << run.out;
    EXPECT_EQ(run.err.rfind("suite-runner: ", 0), 0u) << shown << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << ": " << run.err;
    // The same refusal under --json: still one line on stderr, and stdout
    // is one JSON object holding it.
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    RunResult as_json = run_runner(with_json);
    EXPECT_EQ(as_json.exit_status, run.exit_status) << shown;
    const json doc = json::parse(as_json.out, nullptr, false);
    ASSERT_TRUE(doc.is_object() && doc.contains("error")) << shown << ": " << as_json.out;
    EXPECT_EQ("suite-runner: " + doc["error"].get<std::string>() + "\n", as_json.err) << shown;
  }
}

TEST(SuiteRunner, VersionNamesTheCommit) {
  RunResult run = run_runner({"--version"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.rfind("suite-runner ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("(commit "), std::string::npos) << run.out;
}

}  // namespace
