// Saved sequences: written and read back unchanged; bad files refused with
// the file and line.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sequence_file.h"
#include "sequence_generator.h"
#include "temp_dir.h"

namespace sim_diff {
namespace {

// The temporary stream closes at the end of its statement, so the file is complete before the path
// is returned. A second call in the same directory replaces the file.
std::string write_file(const harness::TempDir& dir, const std::string& text) {
  const std::string path = (dir.path() / "cases.seq").string();
  std::ofstream(path) << text;
  return path;
}

TEST(SequenceFile, RoundTripsGeneratedSequences) {
  harness::TempDir dir("sim-diff-test");
  ASSERT_TRUE(dir.ok());
  std::ostringstream text;
  // The leading comment line also checks that the reader skips '#' lines before a sequence.
  text << "# two sequences\n";
  std::vector<Sequence> written;
  GeneratorOptions fp;
  fp.floating_point = true;
  for (std::uint64_t i = 0; i < 3; ++i) {  // the third with floating-point state
    written.push_back(generate_sequence(12, i, i == 2 ? fp : GeneratorOptions{}));
    write_sequence_text(text, written.back());
  }
  const auto read = read_sequence_file(write_file(dir, text.str()));
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Compared for all three sequences, so floating-point lines that were left out must read back
    // as the same state as lines that were written.
    EXPECT_EQ(read[i].initial.fpr, written[i].initial.fpr);
    EXPECT_EQ(read[i].initial.fpscr, written[i].initial.fpscr);
    EXPECT_EQ(read[i].seed, written[i].seed);
    EXPECT_EQ(read[i].index, written[i].index);
    EXPECT_EQ(read[i].initial.gpr, written[i].initial.gpr);
    EXPECT_EQ(read[i].initial.cr, written[i].initial.cr);
    EXPECT_EQ(read[i].initial.xer, written[i].initial.xer);
    EXPECT_EQ(read[i].initial.lr, written[i].initial.lr);
    EXPECT_EQ(read[i].initial.ctr, written[i].initial.ctr);
    EXPECT_EQ(read[i].initial.scratch, written[i].initial.scratch);
    EXPECT_EQ(read[i].body, written[i].body);
  }
}

TEST(SequenceFile, RefusesBadFilesNamingTheLine) {
  harness::TempDir dir("sim-diff-test");
  ASSERT_TRUE(dir.ok());
  std::ostringstream good;
  write_sequence_text(good, generate_sequence(12, 0, GeneratorOptions{}));
  const std::string text = good.str();
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // rfind takes the last "end", which is the terminator even if the body contains those letters.
  const std::string no_end = text.substr(0, text.rfind("end"));
  std::string short_gpr = text;
  // Nine characters are r0's eight digits and a space. Thirty words remain, so reading the 31st
  // fails.
  short_gpr.replace(short_gpr.find("gpr ") + 4, 9, "");
  for (const Case& c :
       {Case{"not a sequence", "hello\n", "expected 'sequence seed N index N'"},
        Case{"no end", no_end, "expected 'end'"}, Case{"a word short", short_gpr, "expected an 8-digit hex word"}}) {
    try {
      read_sequence_file(write_file(dir, c.text));
      // Reached only when the file was accepted. ADD_FAILURE does not stop the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << c.name << ": " << what;
      // The colon after the name is where fail() appends the line number; the message for an
      // unreadable file ends with the path.
      EXPECT_NE(what.find("cases.seq:"), std::string::npos) << c.name << ": " << what;
    }
  }
}

}  // namespace
}  // namespace sim_diff
