// embed's failures: each bad invocation exits non-zero with one stderr line
// naming the file or value at fault, and leaves neither OUTPUT nor a
// temporary file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "run_embed.hpp"

namespace fs = std::filesystem;

namespace {

// A scratch directory holding odd.bin (3 bytes), four.bin (4 bytes), a
// directory dir/, and an empty out/ where the OUTPUT would go.
class Scratch {
 public:
  Scratch() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("embed-test-" + std::to_string(::getpid()) + "-" + test->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dir");
    fs::create_directories(root_ / "out");
    std::ofstream(root_ / "odd.bin", std::ios::binary) << "abc";
    std::ofstream(root_ / "four.bin", std::ios::binary) << "wxyz";
    ::mkfifo((root_ / "fifo").c_str(), 0600);
  }
  ~Scratch() { fs::remove_all(root_); }
  std::string path(const std::string& name) const { return (root_ / name).string(); }
  std::set<std::string> entries(const std::string& sub = "") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / sub)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  fs::path root_;
};

struct BadCase {
  const char* name;
  const char* type;
  const char* count;
  std::optional<const char*> arr_size;
  const char* input;    // inside the scratch directory
  const char* output;   // inside the scratch directory
  const char* phrase;   // part of what went wrong
  const char* subject;  // the value at fault, or nullptr: the file named by `blame`
  const char* blame;    // scratch file the message names when subject is nullptr
};

const BadCase bad_cases[] = {
    {"MissingInput", "u8", "1", {}, "absent.bin", "out/in_Data.inc", "cannot open input", nullptr, "absent.bin"},
    {"UnreadableInput", "u8", "1", {}, "dir", "out/in_Data.inc", "cannot read input", nullptr, "dir"},
    {"OddSizeForI16",
     "i16",
     "1",
     {},
     "odd.bin",
     "out/in_Data.inc",
     "size does not fit the element type",
     nullptr,
     "odd.bin"},
    {"FewerBytesThanCount", "u8", "5", {}, "four.bin", "out/in_Data.inc", "fewer than the 5", nullptr, "four.bin"},
    {"FewerSamplesThanCount", "i16", "3", {}, "four.bin", "out/in_Data.inc", "fewer than the 3", nullptr, "four.bin"},
    {"ZeroCount", "u8", "0", {}, "four.bin", "out/in_Data.inc", "empty array is not valid C++", "0", nullptr},
    {"CountNotANumber", "u8", "4x", {}, "four.bin", "out/in_Data.inc", "count is not a whole number", "4x", nullptr},
    {"ArrSizeAboveCount", "u8", "2", "3", "four.bin", "out/in_Data.inc", "arr-size exceeds the count 2", "3", nullptr},
    {"UnknownType", "u16", "2", {}, "four.bin", "out/in_Data.inc", "unknown element type", "u16", nullptr},
    {"OutputDirectoryMissing",
     "u8",
     "2",
     {},
     "four.bin",
     "missing/in_Data.inc",
     "cannot write output",
     nullptr,
     "missing/in_Data.inc"},
    {"OutputIsADirectory", "u8", "2", {}, "four.bin", "out", "cannot write output", nullptr, "out"},
    {"OutputIsTheInput", "u8", "4", {}, "four.bin", "four.bin", "OUTPUT is the INPUT file", nullptr, "four.bin"},
    {"OutputIsTheInputByAnotherName",
     "u8",
     "4",
     {},
     "four.bin",
     "./four.bin",
     "OUTPUT is the INPUT file",
     nullptr,
     "./four.bin"},
    {"InputIsAFifo", "u8", "1", {}, "fifo", "out/in_Data.inc", "not a regular file", nullptr, "fifo"},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class EmbedBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(EmbedBadInput, FailsWithOneLineAndLeavesNoFile) {
  const BadCase& c = GetParam();
  Scratch scratch;
  const auto before = scratch.entries();
  std::vector<std::string> args{"--type", c.type, "--count", c.count};
  if (c.arr_size) args.insert(args.end(), {"--arr-size", *c.arr_size});
  args.push_back(scratch.path(c.input));
  args.push_back(scratch.path(c.output));

  const EmbedRun run = run_embed(args);

  EXPECT_NE(run.exit_code, 0);
  const std::string subject = c.subject ? c.subject : scratch.path(c.blame);
  const std::string& line = run.stderr_text;
  EXPECT_EQ(line.rfind("embed: ", 0), 0u) << line;
  EXPECT_NE(line.find(c.phrase), std::string::npos) << line;
  ASSERT_GE(line.size(), subject.size() + 3) << line;
  EXPECT_EQ(line.substr(line.size() - subject.size() - 3), ": " + subject + "\n") << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "more than one line: " << line;
  EXPECT_EQ(scratch.entries(), before) << "a file was left in the scratch directory";
  std::ifstream four(scratch.path("four.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(four), {}), "wxyz") << "the input was changed";
  EXPECT_TRUE(scratch.entries("out").empty()) << "a file was left in out/";
}

INSTANTIATE_TEST_SUITE_P(embed_bad_input, EmbedBadInput, ::testing::ValuesIn(bad_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bad command line is refused in the suite's common form and status; embed
// has no --json, so one given is refused like any unknown option.
TEST(embed_input, BadCommandLineIsOneLineWithStatusTwo) {
  const EmbedRun run = run_embed({"--type", "u8", "--json"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.stderr_text.rfind("embed: bad command line: ", 0), 0u) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find('\n'), run.stderr_text.size() - 1) << run.stderr_text;
}

// A device, and a huge file of which only four bytes are asked for: the
// device is refused, and of the file only what is needed is read.
TEST(embed_input, DevicesAreRefusedAndOnlyTheNeededBytesRead) {
  Scratch scratch;
  const EmbedRun zero = run_embed({"--type", "u8", "--count", "4", "/dev/zero", scratch.path("out/in_Data.inc")});
  EXPECT_NE(zero.exit_code, 0);
  EXPECT_EQ(zero.stderr_text, "embed: cannot read input (not a regular file): /dev/zero\n");
  const std::string huge = scratch.path("huge.bin");
  std::ofstream(huge, std::ios::binary) << "wxyz";
  fs::resize_file(huge, std::uintmax_t{64} << 30);  // sparse: 64 GiB, nearly all holes
  const EmbedRun run = run_embed({"--type", "u8", "--count", "4", huge, scratch.path("out/in_Data.inc")});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
}

// The input's name goes into a comment: a newline in it must not start a
// line of code.
TEST(embed_output, TheInputNameIsEscaped) {
  Scratch scratch;
  const std::string odd = scratch.path("a\nint injected;\\.bin");
  fs::copy_file(scratch.path("four.bin"), odd);
  const std::string output = scratch.path("out/in_Data.inc");
  ASSERT_EQ(run_embed({"--type", "u8", "--count", "4", odd, output}).exit_code, 0);
  std::ifstream in(output);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, "// Generated by embed from a\\x0aint injected\\x3b\\x5c.bin: 4 u8 elements; do not edit.");
  EXPECT_EQ(second, "#ifdef __cplusplus");
}

TEST(embed_output, IsTheSameOnEveryRunAndLeavesNoTemporary) {
  Scratch scratch;
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string output = scratch.path("out/in_Data.inc");
  ASSERT_EQ(run_embed({"--type", "i16", "--count", "2", scratch.path("four.bin"), output}).exit_code, 0);
  const std::string first = read(output);
  ASSERT_EQ(run_embed({"--type", "i16", "--count", "2", scratch.path("four.bin"), output}).exit_code, 0);
  EXPECT_EQ(read(output), first);
  EXPECT_EQ(scratch.entries("out"), std::set<std::string>{"in_Data.inc"});
}

TEST(embed_output, IdenticalOutputIsNotRewritten) {
  Scratch scratch;
  const std::string output = scratch.path("out/in_Data.inc");
  const std::vector<std::string> args{"--type", "u8", "--count", "4", scratch.path("four.bin"), output};
  ASSERT_EQ(run_embed(args).exit_code, 0);
  // An old time stamp that a rewrite would replace.
  const auto old_time = fs::last_write_time(output) - std::chrono::hours(24);
  fs::last_write_time(output, old_time);
  ASSERT_EQ(run_embed(args).exit_code, 0);
  EXPECT_EQ(fs::last_write_time(output), old_time);
}

TEST(embed_output, FailureLeavesAnEarlierOutputAsItWas) {
  Scratch scratch;
  const std::string output = scratch.path("out/in_Data.inc");
  std::ofstream(output) << "earlier\n";
  EXPECT_NE(run_embed({"--type", "u8", "--count", "9", scratch.path("four.bin"), output}).exit_code, 0);
  std::ifstream in(output);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier\n");
  EXPECT_EQ(scratch.entries("out"), std::set<std::string>{"in_Data.inc"});
}

}  // namespace
