// newlib programs on ppcsim through libgloss's system calls: stdio and the
// heap, files under --fs-root and the paths that would leave it, the
// virtual clock, where the report goes, and soft-float arithmetic with libm
// against the host's own hardware and C library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"
#include "test_names.h"

extern "C" {
#include "programs/float_cases.h"
}

namespace {

namespace fs = std::filesystem;
using testing_support::CommandStreams;
using testing_support::run_command_with_input;

std::string program(const std::string& name) { return std::string(SYSCALL_PROGRAMS) + "/" + name; }

CommandStreams ppcsim(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), PPCSIM_PATH);
  return run_command_with_input(args, input);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "syscalls-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::map<std::string, std::string> lines_by_first_word(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    out[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return out;
}

TEST(Stdio, PrintfStdinAndStderrReachTheirStreamsUnchanged) {
  for (const char* engine : {"--max-insns=100000000", "--no-jit"}) {
    const CommandStreams r = ppcsim({program("stdio_heap"), engine, "--heap-size", "1048576"}, "hello-in\n");
    EXPECT_EQ(r.status, 3) << engine;
    const auto lines = lines_by_first_word(r.out);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "int -42 42 beef str c|    7|7    |\n") << engine;
    EXPECT_EQ(lines.at("realloc"), "kept 1") << engine;
    EXPECT_EQ(lines.at("stdin"), "hello-in") << engine;
    // The guest wrote to stdout, so ppcsim's report follows its stderr.
    EXPECT_EQ(r.err.rfind("to stderr\nprogram ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("exit 3"), std::string::npos) << r.err;
  }
}

TEST(Heap, MallocFillsTheHeapSizeThenReturnsNull) {
  constexpr unsigned kBlock = 65536;
  for (const unsigned heap : {1u << 20, 4u << 20, 16u << 20}) {
    const CommandStreams r = ppcsim({program("stdio_heap"), "--heap-size", std::to_string(heap)});
    ASSERT_EQ(r.status, 3) << r.err;
    unsigned blocks = 0;
    int error = 0;
    ASSERT_EQ(std::sscanf(lines_by_first_word(r.out).at("blocks").c_str(), "%u errno %d", &blocks, &error), 2);
    EXPECT_EQ(error, 12) << "ENOMEM";
    EXPECT_LE(std::uint64_t{blocks} * kBlock, heap);
    // malloc's own records and the 100000-byte block freed before take a little.
    EXPECT_GT(std::uint64_t{blocks} * kBlock + 3 * kBlock, heap) << heap;
  }
}

// The fixture: a root with a file, a folder, a symbolic link to a file
// outside and one to the folder above; a file outside the root. The root is
// the guest's "/": /etc/passwd names root/etc/passwd, which is not there.
class FsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "sub");
    std::ofstream(dir_.path() / "outside.txt") << "outside secret\n";
    std::ofstream(root() / "in.txt") << "inside text\n";
    fs::create_symlink("../outside.txt", root() / "escape");
    fs::create_symlink("..", root() / "escape-dir");
  }
  fs::path root() const { return dir_.path() / "root"; }
  TempDir dir_;
};

TEST_F(FsRoot, GuestOpensFilesBeneathTheRootAndNothingOutside) {
  const CommandStreams r = ppcsim({"--fs-root", root().string(), program("files")});
  ASSERT_EQ(r.status, 0) << r.err;
  // newlib's errno values: ENOENT 2, EBADF 9, EACCES 13, EFAULT 14, EEXIST 17, ESPIPE 29.
  const std::map<std::string, std::string> expected = {
      {"fopen-w", "0 0"},
      {"read-back", "10 0"},
      {"size", "19 0"},
      {"char-at-3", "116 0"},
      {"inside", "12 0"},
      {"sub-dotdot-inside", "12 0"},
      {"dotdot-out", "-1 13"},
      {"absolute-host", "-1 2"},
      {"absolute-inside", "12 0"},
      {"symlink-out", "-1 13"},
      {"symlink-dir-out", "-1 13"},
      {"missing", "-1 2"},
      {"access-r", "0 0"},
      {"access-missing", "-1 2"},
      {"access-out", "-1 13"},
      {"create", "0 0"},
      {"create-again", "-1 17"},
      {"dup", "0 0"},
      {"write-dup", "2 0"},
      {"write-orig", "2 0"},
      {"lseek-stdout", "-1 29"},
      {"close-bad", "-1 9"},
      {"write-bad-pointer", "-1 14"},
  };
  EXPECT_EQ(lines_by_first_word(r.out), expected) << r.out;
  EXPECT_EQ(slurp(root() / "out.txt"), "written 7\nappended\n");
  EXPECT_EQ(slurp(root() / "new.txt"), "abcd");
  EXPECT_EQ(fs::status(root() / "new.txt").permissions() & fs::perms::owner_write, fs::perms::owner_write);
  EXPECT_EQ(slurp(dir_.path() / "outside.txt"), "outside secret\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "out.txt"));
}

TEST_F(FsRoot, WithoutARootEveryPathIsMissing) {
  const CommandStreams r = ppcsim({program("files")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& [name, value] : lines_by_first_word(r.out)) {
    if (name == "lseek-stdout" || name == "close-bad" || name == "write-bad-pointer") continue;
    EXPECT_EQ(value, "-1 2") << name;
  }
  EXPECT_EQ(lines_by_first_word(r.out).count("size"), 0u);
}

TEST_F(FsRoot, ARootThatIsNoDirectoryIsRefused) {
  const CommandStreams r = ppcsim({"--fs-root", (root() / "in.txt").string(), program("files")});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "");
}

TEST(Clock, VirtualTimeFollowsTheInstructionCountOnEitherEngine) {
  TempDir dir;
  const fs::path report = dir.path() / "report.json";
  const CommandStreams a = ppcsim({program("clock"), "--json", "--report", report.string()});
  ASSERT_EQ(a.status, 0) << a.err;
  const auto instructions = nlohmann::json::parse(slurp(report))["instructions"].get<std::uint64_t>();
  const CommandStreams b = ppcsim({program("clock"), "--no-jit"});
  EXPECT_EQ(a.out, b.out) << "the same bytes on every run and engine";
  const auto lines = lines_by_first_word(a.out);
  EXPECT_EQ(lines.at("first"), "0 0") << "the clock starts at the epoch";
  long long sec = -1, usec = -1;
  ASSERT_EQ(std::sscanf(lines.at("second").c_str(), "%lld %lld", &sec, &usec), 2);
  // 200000 loop rounds of a few instructions: at least 600 microseconds at
  // 1000 instructions each, and no more than the whole run.
  EXPECT_EQ(sec, 0);
  EXPECT_GE(usec, 600);
  EXPECT_LE(static_cast<std::uint64_t>(usec) * 1000, instructions);
  long long user_sec, user_usec, sys_sec, sys_usec;
  int result;
  ASSERT_EQ(std::sscanf(lines.at("rusage").c_str(), "%d %lld %lld %lld %lld", &result, &user_sec, &user_usec, &sys_sec,
                        &sys_usec),
            5);
  EXPECT_EQ(result, 0);
  EXPECT_GE(user_sec * 1000000 + user_usec, usec);
  EXPECT_EQ(sys_sec + sys_usec, 0);
}

TEST(Clock, RealTimeReadsTheHostClock) {
  const CommandStreams r = ppcsim({program("clock"), "--real-time"});
  ASSERT_EQ(r.status, 0) << r.err;
  long long sec = 0;
  ASSERT_EQ(std::sscanf(lines_by_first_word(r.out).at("first").c_str(), "%lld", &sec), 1);
  EXPECT_GT(sec, 1600000000) << "seconds since the epoch, after 2020";
}

TEST(Report, FileOfItsOwnLeavesTheGuestStreamsAlone) {
  TempDir dir;
  const fs::path report = dir.path() / "report.json";
  const CommandStreams r = ppcsim({program("stdio_heap"), "--json", "--report", report.string()}, "x\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out.rfind("int -42", 0), 0u);
  EXPECT_EQ(r.err, "to stderr\n");
  const auto doc = nlohmann::json::parse(slurp(report));
  EXPECT_EQ(doc["end"]["status"], 3);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << "no temporary left";
}

TEST(Report, UnwritableReportIsRefusedBeforeTheRun) {
  const CommandStreams r = ppcsim({program("stdio_heap"), "--report", "/nonexistent-dir/report"});
  EXPECT_EQ(r.status, 125);
  EXPECT_EQ(r.out, "") << "the guest never ran";
  EXPECT_NE(r.err.find("cannot write the report"), std::string::npos) << r.err;
}

TEST(ExecutableStack, TrampolinesRunAndRewrittenOnesAreRetranslated) {
  for (const char* engine : {"--max-insns=100000000", "--no-jit"}) {
    const CommandStreams r = ppcsim({program("trampoline"), engine});
    EXPECT_EQ(r.status, 0) << engine << ": " << r.err;
    EXPECT_EQ(r.out, "trampolines 10100\n") << engine;
  }
}

TEST(ExecutableStack, WithoutPfXTheStackIsNoCode) {
  const CommandStreams r = ppcsim({program("trampoline_noexec")});
  EXPECT_EQ(r.status, 126);
  EXPECT_NE(r.err.find("execution outside the code"), std::string::npos) << r.err;
}

std::string bits(double v) {
  unsigned long long b;
  std::memcpy(&b, &v, sizeof b);
  char s[32];
  std::snprintf(s, sizeof s, "%016llx", b);
  return s;
}
double from_bits(const std::string& hex) {
  const unsigned long long b = std::stoull(hex, nullptr, 16);
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

class FloatingPoint : public ::testing::TestWithParam<const char*> {};

// soft_float: libgcc's soft-fp routines and the soft-float libm;
// hard_float: the same source on ppcsim's FPU and the hard-float libm.
TEST_P(FloatingPoint, ArithmeticAndLibmAgreeWithTheHost) {
  const CommandStreams r = ppcsim({program(GetParam())});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto got = lines_by_first_word(r.out);
#define EXACT(name, expr)                                       \
  ASSERT_EQ(got.count(#name), 1u) << #name;                     \
  if (std::isnan(expr))                                         \
    EXPECT_TRUE(std::isnan(from_bits(got.at(#name)))) << #name; \
  else                                                          \
    EXPECT_EQ(got.at(#name), bits(expr)) << #name << " = " << (expr);
#define CLOSE(name, expr)                   \
  ASSERT_EQ(got.count(#name), 1u) << #name; \
  EXPECT_NEAR(from_bits(got.at(#name)), (expr), std::fabs(expr) * 4e-16) << #name;
  FLOAT_CASES(EXACT, CLOSE)
#undef EXACT
#undef CLOSE
  char printed[128];
  std::snprintf(printed, sizeof printed, "%.17g %.3e %g", fc_tenth + fc_fifth, (double)fc_ll, (double)fc_f1);
  EXPECT_EQ(got.at("printf"), printed);
}
INSTANTIATE_TEST_SUITE_P(Newlib, FloatingPoint, ::testing::Values("soft_float", "hard_float"),
                         [](const auto& info) { return suite_test::test_name(info.param); });

}  // namespace
