// sieve-ppc links newlib's soft-float variant. Objects without floating point
// carry no float-ABI attribute, so the proof is the link map (every newlib
// member comes from the soft variant's archives, nothing from the hard one)
// and the executable's attributes (nothing says hard float).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "command_output.h"
#include "link_map.h"

namespace {

namespace fs = std::filesystem;
using sieve_tests::linked_archive_members;
using testing_support::run_command;

const std::string program = std::string(SUITE_BIN_DIR) + "/sieve-ppc";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The float-ABI attribute readelf reports, or "" when the file carries none.
std::string float_abi_attribute(const std::string& file) {
  const auto attributes = run_command({"powerpc-linux-gnu-readelf", "-A", file});
  EXPECT_EQ(attributes.status, 0) << file;
  std::istringstream lines(attributes.out);
  std::string line, found;
  while (std::getline(lines, line))
    if (line.find("Tag_GNU_Power_ABI_FP") != std::string::npos) found += line;
  return found;
}

bool says_hard_float(const std::string& attribute) {
  std::string lower;
  for (char c : attribute) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("hard float") != std::string::npos;
}

TEST(SieveSoftFloat, ReadsMembersFromALinkMap) {
  const std::string map =
      "Archive member included to satisfy reference by file (symbol)\n"
      "\n"
      "/b/newlib/soft/libc.a(lib_a-exit.o)\n"
      "                              /b/newlib/soft/sim-crt0.o (exit)\n"
      "/b/newlib/soft/libsim.a(simulator.o)\n"
      "                              /b/newlib/soft/libc.a(lib_a-exit.o) (_exit)\n"
      "LOAD /b/newlib/soft/libc.a\n"
      " .text          0x10000330       0x54 /b/newlib/soft/libc.a(lib_a-exit.o)\n";
  const auto members = linked_archive_members(map);
  const std::set<sieve_tests::ArchiveMember> expected{
      {"/b/newlib/soft/libc.a", "lib_a-exit.o"},
      {"/b/newlib/soft/libsim.a", "simulator.o"},
  };
  EXPECT_EQ(members, expected);
}

TEST(SieveSoftFloat, EveryNewlibMemberComesFromTheSoftVariant) {
  const std::string map_path = program + ".map";
  ASSERT_TRUE(fs::exists(map_path)) << map_path;
  const std::string map = read_text(map_path);
  const fs::path soft = fs::path(SUITE_NEWLIB_ROOT) / "soft";
  const std::set<std::string> soft_archives{(soft / "libc.a").string(), (soft / "libsim.a").string()};

  int from_soft_libc = 0;
  for (const auto& [archive, member] : linked_archive_members(map)) {
    const bool newlib = soft_archives.count(archive) != 0;
    // Besides newlib's soft archives, only the compiler's own libgcc may contribute.
    EXPECT_TRUE(newlib || fs::path(archive).filename() == "libgcc.a") << archive << "(" << member << ")";
    if (archive == (soft / "libc.a").string()) ++from_soft_libc;
  }
  // exit and its atexit machinery at least come from the C library.
  EXPECT_GT(from_soft_libc, 0);
  const std::string hard = (fs::path(SUITE_NEWLIB_ROOT) / "hard").string() + "/";
  EXPECT_EQ(map.find(hard), std::string::npos) << "the map names the hard-float variant";
  EXPECT_NE(map.find((soft / "sim-crt0.o").string()), std::string::npos);
}

TEST(SieveSoftFloat, ReadelfTellsHardFromSoftFloatObjects) {
  // Objects that pass a double: the check below would see a hard-float one.
  EXPECT_TRUE(says_hard_float(float_abi_attribute(FLOAT_ABI_HARD_OBJECT)));
  const std::string soft = float_abi_attribute(FLOAT_ABI_SOFT_OBJECT);
  EXPECT_NE(soft, "");
  EXPECT_FALSE(says_hard_float(soft));
}

TEST(SieveSoftFloat, NothingInTheProgramCarriesTheHardFloatAttribute) {
  const std::string attribute = float_abi_attribute(program);
  EXPECT_FALSE(says_hard_float(attribute)) << attribute;
}

}  // namespace
