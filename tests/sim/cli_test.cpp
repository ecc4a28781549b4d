// The ppcsim command line: output forms, exit statuses, --set/--dump
// checks, and the suite's PowerPC programs against zlib.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "hex_text.hpp"

// Runs the built simulator as a child process and checks what a caller sees: exit status, stdout
// and stderr. Tests pass an argument list to ppcsim(), which spawns the binary with both streams
// redirected to files and hands back a Result; JSON output is then parsed and compared, while
// table output is searched for substrings. The Cli tests use small ELF programs from
// TEST_PROGRAMS. The Deliverables tests use binaries from SUITE_BIN and skip or pass over those
// that have not been built. This declaration supplies the environment that posix_spawn hands to
// the child.
extern char** environ;

namespace {

// What one run left behind. A status of -1 means the child was never spawned, 0 to 255 is its own
// exit status, and 1000 or more means a signal ended it.
struct Result {
  int status = -1;
  std::string out, err;
};

// Reads in binary mode so that raw dumps keep their bytes unchanged. A file that cannot be opened
// yields an empty string, not an error, so callers that need content must check the size or
// compare it.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blocks until the child has ended, then reads and deletes its two output files. Output goes to
// files instead of pipes, so waiting first and reading afterwards cannot deadlock on a full pipe,
// however much the child prints.
Result ppcsim(const std::vector<std::string>& args) {
  // Tests run as parallel processes: each call gets files of its own.
  static int calls = 0;
  // The process id separates test processes running at once, and the counter separates successive
  // calls within one process.
  const std::string stem =
      testing::TempDir() + "/ppcsim-cli-" + std::to_string(getpid()) + "-" + std::to_string(calls++);
  const std::string out = stem + ".out", err = stem + ".err";
  std::vector<std::string> all = {PPCSIM_PATH};
  all.insert(all.end(), args.begin(), args.end());
  // posix_spawn wants mutable, null-terminated C strings. These pointers go straight into the
  // strings of `all`, which must therefore neither change nor go out of scope before the spawn.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptors 1 and 2 are opened in the child, so the test's own stdout and stderr stay as they
  // are. O_TRUNC drops leftovers of an earlier process that had the same id.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  Result r;
  // posix_spawn takes argv[0] as a path and does no PATH search. It returns an error number
  // instead of setting errno, so 0 is the success case; on failure r.status keeps its -1.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int ws = 0;
    waitpid(pid, &ws, 0);
    // The offset keeps a crash apart from an exit status: signal 11 becomes 1011, which no
    // expected status can equal by accident.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 1000 + WTERMSIG(ws);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

std::string program(const std::string& name) { return std::string(TEST_PROGRAMS) + "/" + name + ".elf"; }

// Counts newlines, so a last line without one is not counted. A result of 1 for one-line output
// thus also shows that the line is terminated.
int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// Each dump form in one run: unsigned, signed and byte elements, and a global without a type,
// which gets hex but no "values".
TEST(Cli, JsonCarriesEveryDumpForm) {
  const Result r = ppcsim({program("globals"), "--json", "--dump", "word:u32", "--dump", "halves:i16", "--dump",
                           "bytes:u8", "--dump", "in_Data"});
  // The 7 is the simulated program's own exit status passed through. ASSERT ends the test here
  // with stderr shown, before parsing output that may not be JSON.
  ASSERT_EQ(r.status, 7) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["program"], program("globals"));
  EXPECT_EQ(j["end"]["kind"], "exit");
  EXPECT_EQ(j["end"]["status"], 7);
  EXPECT_EQ(j["globals"]["word"]["values"], nlohmann::json::array({0x11223345}));
  // The hex follows memory order, which on this big-endian target puts the most significant byte
  // first, so it reads like the number 0x11223345.
  EXPECT_EQ(j["globals"]["word"]["bytes"], "11223345");
  EXPECT_EQ(j["globals"]["word"]["size"], 4);
  EXPECT_EQ(j["globals"]["halves"]["values"], nlohmann::json::array({-2, 3, 32767}));
  EXPECT_EQ(j["globals"]["bytes"]["values"], nlohmann::json::array({1, 2, 255}));
  EXPECT_EQ(j["globals"]["in_Data"]["bytes"], "000a0014001e");
  EXPECT_FALSE(j["globals"]["in_Data"].contains("values"));
  EXPECT_TRUE(j["instructions"].is_number_unsigned());
  EXPECT_EQ(lines(r.out), 1);
}

// --dump-bytes: the same bytes as the hex of a plain --json run, one global
// after another in the order asked for, and an offset in place of the hex.
TEST(Cli, DumpBytesWritesTheGlobalsRaw) {
  const std::string file = testing::TempDir() + "/ppcsim-cli-bytes-" + std::to_string(getpid());
  const std::vector<std::string> dumps{"--dump", "halves:i16", "--dump", "in_Data", "--dump", "word"};
  std::vector<std::string> args{program("globals"), "--json"};
  args.insert(args.end(), dumps.begin(), dumps.end());
  // The reference run, made before --dump-bytes is added to the same arguments. `auto` copies the
  // "globals" object; a reference would dangle once the parsed temporary is gone.
  const auto hex = nlohmann::json::parse(ppcsim(args).out)["globals"];
  args.insert(args.end(), {"--dump-bytes", file});
  const Result r = ppcsim(args);
  ASSERT_EQ(r.status, 7) << r.err;
  const auto j = nlohmann::json::parse(r.out)["globals"];
  const std::string bytes = slurp(file);
  std::filesystem::remove(file);
  // Running position in the raw file. The sizes come from the reference run: halves is three
  // 16-bit values at 0, in_Data its six bytes at 6, and word four bytes at 12, which makes 16 in
  // all.
  std::size_t offset = 0;
  for (const char* name : {"halves", "in_Data", "word"}) {
    EXPECT_FALSE(j[name].contains("bytes")) << name;
    EXPECT_EQ(j[name]["offset"], offset) << name;
    EXPECT_EQ(j[name]["size"], hex[name]["size"]) << name;
    std::string as_hex;
    // The second condition stops at the end of a file that is too short. as_hex then comes out
    // shorter than the reference and the comparison below fails, with no read past the end.
    for (std::size_t k = 0; k < hex[name]["size"].get<std::size_t>() && offset + k < bytes.size(); ++k)
      as_hex += suite_text::hex_digits(static_cast<unsigned char>(bytes[offset + k]), 2);
    EXPECT_EQ(as_hex, hex[name]["bytes"]) << name;
    offset += hex[name]["size"].get<std::size_t>();
  }
  // Catches extra bytes after the last global, which the loop would not notice.
  EXPECT_EQ(bytes.size(), offset);
  EXPECT_EQ(j["halves"]["values"], nlohmann::json::array({-2, 3, 32767}));
}

TEST(Cli, HumanTableShowsTheValues) {
  const Result r = ppcsim({program("globals"), "--dump", "word:u32", "--dump", "bytes"});
  ASSERT_EQ(r.status, 7);
  // 287454021 is 0x11223345 in decimal, the same final value of word that the JSON test expects.
  // The untyped dump of bytes appears as the hex 0102ff.
  EXPECT_NE(r.out.find("287454021"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0102ff"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit 7"), std::string::npos) << r.out;
}

// The per-mnemonic counts must add up to the instruction total, so an instruction left out of the
// statistics or counted twice shows up even if its mnemonic is not checked below.
TEST(Cli, StatsCountEveryInstruction) {
  const Result r = ppcsim({program("globals"), "--json", "--stats"});
  const auto j = nlohmann::json::parse(r.out);
  std::uint64_t sum = 0;
  for (auto& [name, count] : j["stats"].items()) sum += count.get<std::uint64_t>();
  EXPECT_EQ(sum, j["instructions"].get<std::uint64_t>());
  EXPECT_EQ(j["stats"]["lwz"], 2);
  EXPECT_EQ(j["stats"]["sc"], 1);
  EXPECT_EQ(j["stats"]["addis"], 2);
}

TEST(Cli, SetWritesBeforeTheRun) {
  Result r = ppcsim({program("globals"), "--set", "status=300", "--set", "word=-1", "--json", "--dump", "word:u32"});
  // An exit status keeps the low eight bits: 300 is 0x12c, so the caller sees 0x2c, or 44.
  EXPECT_EQ(r.status, 300 & 0xff) << r.err;
  // word starts as 0xffffffff and must end as 0, the wrapped result of adding one in 32 bits.
  EXPECT_EQ(nlohmann::json::parse(r.out)["globals"]["word"]["values"][0], 0);
  // Values at the edge of what --set accepts: a zero ARR_SIZE, and 2^63, which fits eight bytes as
  // an unsigned number but not as a signed one. Acceptance is checked here, not the stored value.
  r = ppcsim({program("globals"), "--set", "ARR_SIZE=0", "--set", "big=0x8000000000000000", "--dump", "big:u8"});
  EXPECT_EQ(r.status, 7) << r.err;
}

// An argument list that must be refused, with a substring that stderr has to contain.
struct BadUsage {
  std::vector<std::string> args;
  std::string message;
};

TEST(Cli, BadUsageIsOneLineAndStatus125) {
  const std::string g = program("globals");
  const std::string same = testing::TempDir() + "/ppcsim-cli-same-" + std::to_string(getpid());
  // Several cases sit just past a limit: 0x100000000 is 2^32 and -2147483649 is one below -2^31,
  // so neither fits the four bytes of word, and the six bytes of halves do not divide into u32
  // elements. For --max-insns, 2^63 is reported as out of range, while the twenty-digit number,
  // too big for 64 bits, gets the message for something that is not a whole number.
  const BadUsage cases[] = {
      {{}, "PROGRAM"},
      {{g, "--frobnicate"}, "frobnicate"},
      {{"/nonexistent"}, "cannot read file"},
      {{std::string(SUITE_INPUTS) + "/speech.pcm"}, "not an ELF file"},
      {{g, "--dump", "nosuch"}, "unknown symbol: nosuch"},
      {{g, "--dump", "word:f64"}, "unknown dump type"},
      {{g, "--dump", "halves:u32"}, "not a whole number"},
      {{g, "--set", "nosuch=1"}, "unknown symbol"},
      {{g, "--set", "word=0x100000000"}, "does not fit"},
      {{g, "--set", "word=-2147483649"}, "does not fit"},
      {{g, "--set", "word=12abc"}, "not an integer"},
      {{g, "--set", "bytes=1"}, "1, 2, 4 or 8 bytes"},
      {{g, "--set", "ARR_SIZE=4"}, "ARR_SIZE larger than the 3 elements"},
      {{g, "--stack-size", "12"}, "--stack-size: out of range (4096 to 2147483648): 12"},
      {{g, "--stack-size", "-4096"}, "--stack-size: needs a whole number"},
      {{g, "--max-insns", "-5"}, "--max-insns: needs a whole number"},
      {{g, "--max-insns", ""}, "--max-insns: needs a whole number"},
      {{g, "--max-insns", "1e6"}, "--max-insns: needs a whole number"},
      {{g, "--max-insns", "9223372036854775808"}, "--max-insns: out of range"},
      {{g, "--max-insns", "99999999999999999999"}, "--max-insns: needs a whole number"},
      {{g, "--inject", "r5^1"}, "--inject needs TARGET^MASK@N: r5^1"},
      {{g, "--inject", "word[1]^1@0"}, "index past the 1 elements of 4 bytes of word"},
      {{g, "--inject", "mem:0x4^1@0"}, "--inject into memory that is not loaded"},
      {{g, "--dump-bytes", "/nonexistent-dir/bytes"}, "cannot write the dumped bytes"},
      {{g, "--report", same, "--dump-bytes", same}, "--report and --dump-bytes name the same file"},
  };
  for (const auto& c : cases) {
    const Result r = ppcsim(c.args);
    EXPECT_EQ(r.status, 125) << c.message;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    // rfind with position 0 can match at the start alone, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(r.err.rfind("ppcsim: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// --help is no refusal: the usage on stdout, status 0, even under --json
// and without the PROGRAM that would otherwise be required.
TEST(Cli, HelpPrintsTheUsageAndSucceeds) {
  const Result r = ppcsim({"--json", "--help"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Run a 32-bit big-endian PowerPC ELF executable\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("--max-insns"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// A script's parser never meets empty output: under --json every refusal,
// from the command line on, is one JSON object with the error.
TEST(Cli, JsonErrorsAreOneObject) {
  const std::string g = program("globals");
  // The refusals come from different stages: a bad option value, an unreadable program file, an
  // unknown option, and a symbol that the loaded program lacks.
  for (const auto& args : std::vector<std::vector<std::string>>{{g, "--json", "--max-insns", "-5"},
                                                                {"--json", "/nonexistent"},
                                                                {g, "--json", "--frobnicate"},
                                                                {g, "--json", "--dump", "nosuch"}}) {
    const Result r = ppcsim(args);
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(lines(r.out), 1) << r.out;
    const auto j = nlohmann::json::parse(r.out);
    // Must be an ASSERT: without an "error" string, the get below would throw instead of reporting
    // the output.
    ASSERT_TRUE(j.contains("error")) << r.out;
    // Both streams carry the same message. Stderr adds the prefix and the newline, so the wording
    // may change, but only in both places together.
    EXPECT_EQ("ppcsim: " + j["error"].get<std::string>() + "\n", r.err);
  }
}

// --regs shows the final registers: the exit's r0 = 1 and r3 = status, and
// registers the program leaves alone with what an injection put there.
TEST(Cli, RegsReportTheFinalRegisters) {
  // An injection XORs its mask into the target, and @0 applies it before the first instruction.
  // Registers that hold 0 at the start therefore end up equal to the mask, provided the program
  // does not write them.
  const Result r = ppcsim({program("globals"), "--json", "--regs", "--inject", "f2^0x3ff0000000000000@0", "--inject",
                           "cr^0x80000001@0", "--inject", "r20^0xdead@0", "--inject", "ctr^0x7@0"});
  ASSERT_EQ(r.status, 7) << r.err;
  const auto regs = nlohmann::json::parse(r.out)["registers"];
  EXPECT_EQ(regs["r"].size(), 32u);
  EXPECT_EQ(regs["r"][0], 1);
  EXPECT_EQ(regs["r"][3], 7);
  EXPECT_EQ(regs["r"][20], 0xdead);
  EXPECT_EQ(regs["f"].size(), 32u);
  // Floating-point registers are reported as their raw 64 bits, so the double 1.0 is compared as
  // an integer pattern and not as a number.
  EXPECT_EQ(regs["f"][2], 0x3ff0000000000000ull);
  EXPECT_EQ(regs["cr"], 0x80000001u);
  EXPECT_EQ(regs["ctr"], 7);
  EXPECT_EQ(regs["fpscr"], 0);
  const Result table = ppcsim({program("globals"), "--regs", "--inject", "r20^0xdead@0"});
  // r20 heads a row of four registers, hence 0xdead followed by three zero words and the end of
  // the line.
  EXPECT_NE(table.out.find("0x0000dead 0x00000000 0x00000000 0x00000000\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("f2-f3"), std::string::npos) << table.out;
}

// File names and symbols need not be UTF-8; the JSON must still be valid
// (the bytes come out as U+FFFD) and the run's own status kept.
TEST(Cli, JsonStaysValidForNamesThatAreNotUtf8) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The hyphen after them also ends the hex
  // escape, which would otherwise swallow further hex digits.
  const std::string odd = testing::TempDir() + "/ppcsim-cli-\xff\xfe-" + std::to_string(getpid()) + ".elf";
  std::filesystem::copy_file(program("globals"), odd, std::filesystem::copy_options::overwrite_existing);
  const Result ran = ppcsim({odd, "--json"});
  EXPECT_EQ(ran.status, 7) << ran.err;
  const auto j = nlohmann::json::parse(ran.out);
  // These three bytes are U+FFFD encoded in UTF-8.
  EXPECT_NE(j["program"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << ran.out;
  // 0xc3 opens a two-byte sequence that is never completed. Here the bad byte arrives through an
  // argument, so this covers the refusal's JSON as well as the report's.
  const Result refused = ppcsim({odd, "--json", "--dump", "sym\xc3"});
  EXPECT_EQ(refused.status, 125);
  EXPECT_TRUE(nlohmann::json::parse(refused.out).contains("error")) << refused.out;
  std::filesystem::remove(odd);
}

TEST(Cli, VersionNamesTheCommit) {
  const Result r = ppcsim({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("ppcsim ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("(commit "), std::string::npos) << r.out;
  EXPECT_EQ(lines(r.out), 1);
}

// A fault has status 126, set apart from 125 for a refused command line and 124 for the
// instruction limit. The value 42 in progress shows that globals are still dumped, with what the
// program stored, after a run that ended badly.
TEST(Cli, FaultReportsWhereAndStillDumps) {
  const Result r = ppcsim({program("fault"), "--json", "--dump", "progress:u32"});
  EXPECT_EQ(r.status, 126);
  EXPECT_EQ(lines(r.err), 1);
  EXPECT_NE(r.err.find("insn lwz r3,0(r4) address 0x00000000"), std::string::npos) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["end"]["kind"], "fault");
  EXPECT_EQ(j["end"]["fault"], "unmapped-access");
  EXPECT_EQ(j["end"]["address"], 0);
  EXPECT_EQ(j["end"]["instruction"], "lwz r3,0(r4)");
  EXPECT_EQ(j["globals"]["progress"]["values"][0], 42);
}

TEST(Cli, InstructionLimitHas124) {
  const Result r = ppcsim({program("loop"), "--max-insns", "1000", "--json"});
  EXPECT_EQ(r.status, 124);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["end"]["fault"], "instruction-limit");
  // The limit is exact: 1000 instructions are counted, not the next block boundary after them.
  EXPECT_EQ(j["instructions"], 1000);
}

// The suite's PowerPC programs, once the build has made them.
std::string deliverable(const std::string& name) {
  // An empty string means not built; callers test for it before running anything.
  const std::string p = std::string(SUITE_BIN) + "/" + name;
  return std::filesystem::exists(p) ? p : std::string();
}

TEST(Deliverables, Crc32MatchesZlibAndCountsAreRepeatable) {
  const std::string crc = deliverable("crc32-ppc");
  if (crc.empty()) GTEST_SKIP() << "crc32-ppc not built";
  // zlib gets just this prefix of the file, whose length equals the character count the program is
  // expected to report.
  const std::string data = slurp(std::string(SUITE_INPUTS) + "/speech.pcm").substr(0, 1368864);
  // substr shortens silently when the file is smaller or could not be read, so the length is
  // checked before it is used as a reference.
  ASSERT_EQ(data.size(), 1368864u);
  const auto expected = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  const Result a = ppcsim({crc, "--json", "--dump", "my_crc:u32", "--dump", "my_charcnt:i32"});
  ASSERT_EQ(a.status, 0) << a.err;
  const auto j = nlohmann::json::parse(a.out);
  EXPECT_EQ(j["globals"]["my_crc"]["values"][0], expected);
  EXPECT_EQ(j["globals"]["my_charcnt"]["values"][0], 1368864);
  // A second run, without dumps, must execute the same number of instructions: the count is
  // repeatable and does not depend on what is reported.
  const Result b = ppcsim({crc, "--json"});
  EXPECT_EQ(nlohmann::json::parse(b.out)["instructions"], j["instructions"]);
  const Result human = ppcsim({crc, "--dump", "my_crc:u32", "--dump", "my_charcnt:i32"});
  EXPECT_NE(human.out.find(std::to_string(expected)), std::string::npos);
  EXPECT_NE(human.out.find("1368864"), std::string::npos);
}

// A bit of the input flipped before the first instruction: the program's
// CRC is zlib's over the changed bytes, and the report has the old and new
// byte; an injection the run never reaches is reported as such.
TEST(Deliverables, Crc32OfAnInjectedInputMatchesZlib) {
  const std::string crc = deliverable("crc32-ppc");
  if (crc.empty()) GTEST_SKIP() << "crc32-ppc not built";
  const std::string input = slurp(std::string(SUITE_INPUTS) + "/speech.pcm").substr(0, 1368864);
  // Positions near the start and at the very last byte, with the lowest and the highest bit of a
  // byte.
  for (const auto& [index, mask] : {std::pair{5u, 0x01u}, {1368863u, 0x80u}}) {
    std::string data = input;
    data[index] = static_cast<char>(data[index] ^ mask);
    const auto expected = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // The mask is written in decimal, so 0x80 gives "in_Data[1368863]^128@0". The report must echo
    // this text unchanged.
    const std::string spec = "in_Data[" + std::to_string(index) + "]^" + std::to_string(mask) + "@0";
    // The second injection is set for an instruction number far beyond the length of the run, so
    // it has to be reported as not applied and without an old value.
    const Result r = ppcsim({crc, "--json", "--dump", "my_crc:u32", "--inject", spec, "--inject", "r3^1@99999999999"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["globals"]["my_crc"]["values"][0], expected) << spec;
    const auto& rec = j["injections"][0];
    EXPECT_EQ(rec["spec"], spec);
    EXPECT_EQ(rec["applied"], true);
    EXPECT_EQ(rec["at"], 0);
    // The cast matters where char is signed: a byte such as 0x80 would otherwise be compared as
    // -128 with a reported value of 128.
    EXPECT_EQ(rec["old"], static_cast<unsigned char>(input[index]));
    EXPECT_EQ(rec["new"], static_cast<unsigned char>(data[index]));
    EXPECT_EQ(j["injections"][1]["applied"], false);
    EXPECT_FALSE(j["injections"][1].contains("old"));
  }
  // One past the end: valid indexes run from 0 to 1368863.
  const Result bad = ppcsim({crc, "--inject", "in_Data[1368864]^1@0"});
  EXPECT_EQ(bad.status, 125);
  EXPECT_NE(bad.err.find("index past the 1368864 elements"), std::string::npos) << bad.err;
}

// Traces are deterministic and engine-blind: the first 1000 instructions
// of crc32-ppc and a window deep inside its translated loop are the same
// bytes twice over and with --no-jit, and the run's results do not change.
TEST(Deliverables, Crc32TracesAreTheSameWithAndWithoutTheTranslator) {
  const std::string crc = deliverable("crc32-ppc");
  if (crc.empty()) GTEST_SKIP() << "crc32-ppc not built";
  const std::string dir = testing::TempDir() + "/ppcsim-trace-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::vector<std::vector<std::string>> windows = {
      {"--trace-count", "1000"}, {"--trace-from", "5000000", "--trace-count", "3000", "--trace-format", "jsonl"}};
  for (const auto& window : windows) {
    std::vector<std::string> traces, reports;
    // Two identical runs with the translator, then one without it: traces 0 and 1 test
    // repeatability, and 0 and 2 test that the engines agree.
    for (const char* engine : {"", "", "--no-jit"}) {
      const std::string file = dir + "/trace" + std::to_string(traces.size());
      std::vector<std::string> args = {crc, "--dump", "my_crc:u32", "--trace", file};
      args.insert(args.end(), window.begin(), window.end());
      // An empty engine name must not be passed on, since it would reach the program as an empty
      // argument.
      if (*engine) args.push_back(engine);
      const Result r = ppcsim(args);
      ASSERT_EQ(r.status, 0) << r.err;
      traces.push_back(slurp(file));
      reports.push_back(r.out);
    }
    // Picks the value of --trace-count by position: index 1 of the two-word window gives 1000, and
    // index 3 of the six-word window gives 3000. A window with another layout needs this
    // expression changed.
    const std::string count = window[window.size() - (window.size() > 2 ? 3 : 1)];
    // A trace has one line per instruction in both formats.
    EXPECT_EQ(lines(traces[0]), std::stoi(count));
    EXPECT_EQ(traces[0], traces[1]);
    EXPECT_EQ(traces[0], traces[2]);
    EXPECT_EQ(reports[0], reports[2]);
  }
  std::filesystem::remove_all(dir);
  // Refused trace options: a file that cannot be created, an unknown format and a negative count.
  EXPECT_EQ(ppcsim({crc, "--trace", "/nonexistent/dir/trace"}).status, 125);
  EXPECT_EQ(ppcsim({crc, "--trace", "-", "--trace-format", "xml"}).status, 125);
  EXPECT_EQ(ppcsim({crc, "--trace", "-", "--trace-count", "-1"}).status, 125);
}

TEST(Deliverables, AdpcmAndSieveExitCleanly) {
  for (const char* name : {"adpcm-ppc", "sieve-ppc"}) {
    const std::string p = deliverable(name);
    // Moves on instead of skipping the whole test, so one program that is not built does not hide
    // the result of the other.
    if (p.empty()) continue;
    const Result r = ppcsim({p, "--json", "--stats"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["end"]["kind"], "exit") << name;
  }
  if (const std::string s = deliverable("sieve-ppc"); !s.empty()) {
    const auto j = nlohmann::json::parse(ppcsim({s, "--json", "--dump", "m:i32"}).out);
    EXPECT_EQ(j["globals"]["m"]["values"], nlohmann::json::array({0, 1}));
  }
}

// Translated blocks and the interpreter agree on every deliverable: how the
// run ends, the count, the result globals, and where an instruction limit
// inside the run stops.
TEST(Deliverables, TranslatedAndInterpretedRunsAgree) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> programs = {
      {"crc32-ppc", {"--dump", "my_crc:u32", "--dump", "my_charcnt:i32"}},
      {"sieve-ppc", {"--dump", "m:i32"}},
      {"adpcm-ppc", {"--dump", "pcmdata", "--dump", "adpcmdata"}}};
  for (const auto& [name, dumps] : programs) {
    const std::string p = deliverable(name);
    if (p.empty()) continue;
    // The empty string stands for a run without a limit. The other two stop partway, where the
    // translator must end on the same instruction as the interpreter.
    for (const std::string limit : {"", "1000003", "5000000"}) {
      std::vector<std::string> args = {p, "--json"};
      args.insert(args.end(), dumps.begin(), dumps.end());
      if (!limit.empty()) args.insert(args.end(), {"--max-insns", limit});
      const Result jit = ppcsim(args);
      // Added to the same argument list, so the two commands differ in the engine alone and their
      // outputs can be compared as whole strings.
      args.push_back("--no-jit");
      const Result interpreted = ppcsim(args);
      EXPECT_EQ(jit.status, interpreted.status) << name << " " << limit;
      EXPECT_EQ(jit.out, interpreted.out) << name << " " << limit;
      EXPECT_EQ(jit.err, interpreted.err) << name << " " << limit;
      if (!limit.empty()) {
        // Holds only while each program runs for at least 5,000,000 instructions; a shorter one
        // would exit first and report a smaller count.
        EXPECT_EQ(nlohmann::json::parse(jit.out)["instructions"], std::stoll(limit)) << name;
      }
    }
  }
}

}  // namespace
