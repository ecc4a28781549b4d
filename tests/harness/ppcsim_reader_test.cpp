// The ppcsim reader: its parser on canned reports, and the process around it
// on small stand-in scripts.
#include "ppcsim_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "temp_dir.h"

using namespace harness;

namespace {

const std::string exit_report = R"json({
  "end": {"kind": "exit", "status": 0, "pc": 268435700},
  "instructions": 12345,
  "globals": {
    "my_crc": {"address": 268500000, "size": 4, "bytes": "8818d947"},
    "my_charcnt": {"address": 268500004, "size": 4, "bytes": "0014e320"}
  }
})json";

const std::string fault_report = R"json({
  "end": {"kind": "fault", "status": 125, "fault": "bad-address",
          "message": "bad address: load from 0x00000000 at pc 0x100001f0 (lwz r9,0(r3))", "pc": 268435952},
  "instructions": 77,
  "globals": {"my_crc": {"address": 268500000, "size": 4, "bytes": "00000000"},
              "my_charcnt": {"address": 268500004, "size": 4, "bytes": "00000003"}}
})json";

TEST(PpcsimReport, ExitGivesStatusAndBytesInAddressOrder) {
  RunOutcome outcome = parse_ppcsim_report(exit_report, {"my_crc", "my_charcnt"});
  ASSERT_EQ(outcome.end, RunEnd::exited) << outcome.message;
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.runner, "ppcsim");
  EXPECT_EQ(outcome.globals.at("my_crc"), (std::vector<std::uint8_t>{0x88, 0x18, 0xd9, 0x47}));
  EXPECT_EQ(outcome.globals.at("my_charcnt"), (std::vector<std::uint8_t>{0x00, 0x14, 0xe3, 0x20}));
  EXPECT_EQ(outcome.instructions, 12345u);
}

TEST(PpcsimReport, OffsetsTakeTheBytesFromTheDumpedFile) {
  const std::string report = R"json({"end": {"kind": "exit", "status": 0}, "instructions": 5, "globals": {
    "my_crc": {"address": 268500000, "size": 4, "offset": 0},
    "my_charcnt": {"address": 268500004, "size": 2, "offset": 4}}})json";
  RunOutcome outcome =
      parse_ppcsim_report(report, {"my_crc", "my_charcnt"}, std::string("\x88\x18\xd9\x47\x00\x14", 6));
  ASSERT_EQ(outcome.end, RunEnd::exited) << outcome.message;
  EXPECT_EQ(outcome.globals.at("my_crc"), (std::vector<std::uint8_t>{0x88, 0x18, 0xd9, 0x47}));
  EXPECT_EQ(outcome.globals.at("my_charcnt"), (std::vector<std::uint8_t>{0x00, 0x14}));
}

TEST(PpcsimReport, FaultKeepsItsMessageAndTheDumps) {
  RunOutcome outcome = parse_ppcsim_report(fault_report, {"my_crc", "my_charcnt"});
  ASSERT_EQ(outcome.end, RunEnd::guest_fault);
  EXPECT_EQ(outcome.message, "bad address: load from 0x00000000 at pc 0x100001f0 (lwz r9,0(r3))");
  EXPECT_EQ(outcome.globals.at("my_charcnt"), (std::vector<std::uint8_t>{0, 0, 0, 3}));
  EXPECT_EQ(outcome.instructions, 77u);
}

TEST(PpcsimReport, RefusesBrokenReportsWithOneLine) {
  struct Case {
    std::string report;
    std::string message;
  };
  const std::vector<Case> cases{
      {"", "ppcsim wrote no valid JSON report"},
      {"{\"end\": {\"kind\": \"exit\"", "ppcsim wrote no valid JSON report"},
      {"[1, 2]", "ppcsim wrote no valid JSON report"},
      {R"json({"globals": {}})json", "ppcsim report has no end of run"},
      {R"json({"end": {"kind": "vanished"}, "globals": {}})json", "ppcsim report has an unknown end: vanished"},
      {R"json({"end": {"kind": "exit", "status": 0}, "globals": {}})json", "ppcsim report lacks global my_crc"},
      {R"json({"end": {"kind": "exit", "status": 0}, "globals": {"my_crc": {"size": 4, "bytes": "88x8d947"}}})json",
       "ppcsim report has bad hex bytes for my_crc"},
      {R"json({"end": {"kind": "exit", "status": 0}, "globals": {"my_crc": {"size": 4, "bytes": "8818d9"}}})json",
       "ppcsim report gives my_crc a size that does not match its bytes"},
      {R"json({"end": {"kind": "exit", "status": 0}, "globals": {"my_crc": {"offset": 0}}})json",
       "ppcsim report lacks global my_crc"},
      {R"json({"end": {"kind": "exit", "status": 0}, "globals": {"my_crc": {"size": 4, "offset": 1}}})json",
       "ppcsim report places my_crc outside the dumped bytes"},
      {R"json({"end": {"kind": "exit", "status": 0}, "globals": {"my_crc": {"size": 4, "offset": 18446744073709551615}}})json",
       "ppcsim report places my_crc outside the dumped bytes"},
  };
  for (const auto& c : cases) {
    // Four dumped bytes: the offset cases point past them.
    RunOutcome outcome = parse_ppcsim_report(c.report, {"my_crc"}, "abcd");
    EXPECT_EQ(outcome.end, RunEnd::not_started) << c.report;
    EXPECT_EQ(outcome.message, c.message) << c.report;
  }
}

// A stand-in for ppcsim: a shell script that records its arguments.
class FakePpcsim : public ::testing::Test {
 protected:
  std::string write_script(const std::string& body) {
    const std::string path = (dir.path() / "ppcsim").string();
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > " << (dir.path() / "args").string() << "\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string recorded_args() {
    std::ifstream in(dir.path() / "args");
    std::string line;
    std::getline(in, line);
    return line;
  }
  TempDir dir{"ppcsim-test"};
};

TEST_F(FakePpcsim, PassesJsonAndOneDumpPerGlobalThenTheProgram) {
  std::ofstream(dir.path() / "report.json") << exit_report;
  auto ppcsim = write_script("cat " + (dir.path() / "report.json").string());
  RunOutcome outcome = run_ppcsim(ppcsim, "/some/crc32-ppc", {"my_crc", "my_charcnt"});
  const std::string args = recorded_args();
  EXPECT_EQ(args.rfind("--json --dump-bytes /", 0), 0u) << args;
  EXPECT_NE(args.find("/globals.bin --dump my_crc --dump my_charcnt /some/crc32-ppc"), std::string::npos) << args;
  EXPECT_EQ(outcome.end, RunEnd::exited) << outcome.message;
}

TEST_F(FakePpcsim, ReadsTheBytesFileItNamed) {
  // The stand-in writes the bytes where --dump-bytes ($3) says.
  auto ppcsim = write_script(R"sh(printf '\210\030\331\107' > "$3"
echo '{"end": {"kind": "exit", "status": 0}, "globals": {"my_crc": {"size": 4, "offset": 0}}}')sh");
  RunOutcome outcome = run_ppcsim(ppcsim, "/some/crc32-ppc", {"my_crc"});
  ASSERT_EQ(outcome.end, RunEnd::exited) << outcome.message;
  EXPECT_EQ(outcome.globals.at("my_crc"), (std::vector<std::uint8_t>{0x88, 0x18, 0xd9, 0x47}));
}

TEST_F(FakePpcsim, ARefusedProgramGivesPpcsimsOwnErrorLine) {
  auto ppcsim = write_script("echo 'ppcsim: not an ELF file: /some/program' >&2; exit 2");
  RunOutcome outcome = run_ppcsim(ppcsim, "/some/program", {"my_crc"});
  EXPECT_EQ(outcome.end, RunEnd::not_started);
  EXPECT_EQ(outcome.message, "ppcsim: not an ELF file: /some/program");
}

TEST_F(FakePpcsim, AHungOrDeadSimulatorIsReportedAsSuch) {
  auto hung = write_script("sleep 30");
  EXPECT_EQ(run_ppcsim(hung, "/p", {"my_crc"}, std::chrono::milliseconds(200)).end, RunEnd::timeout);
  auto dead = write_script("kill -SEGV $$");
  RunOutcome outcome = run_ppcsim(dead, "/p", {"my_crc"});
  EXPECT_EQ(outcome.end, RunEnd::crashed);
  EXPECT_EQ(outcome.signal, SIGSEGV);
}

TEST(PpcsimReader, AMissingSimulatorCannotStart) {
  RunOutcome outcome = run_ppcsim("/nonexistent/ppcsim", "/p", {"my_crc"});
  EXPECT_EQ(outcome.end, RunEnd::not_started);
  EXPECT_EQ(outcome.message, "cannot run /nonexistent/ppcsim: No such file or directory");
}

}  // namespace
