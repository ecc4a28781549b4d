// What the two sieve executables hold before they run, and what the
// dynamically linked x86-64 one asks of the loader.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "elf_file.h"

namespace {

using testing_support::read_elf;
using testing_support::read_global;

const std::string bin_dir = SUITE_BIN_DIR;

std::int32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t index, bool big_endian) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t byte = big_endian ? i : 3 - i;
    value = (value << 8) | bytes.at(index * 4 + byte);
  }
  return static_cast<std::int32_t>(value);
}

TEST(SieveProgramFile, MStartsAsOneOneAndResultsAsZeroFilledData) {
  for (const std::string name : {"sieve-x86-64", "sieve-ppc"}) {
    SCOPED_TRACE(name);
    const std::string path = bin_dir + "/" + name;
    const bool big_endian = read_elf(path).byte_order == ELFDATA2MSB;
    EXPECT_EQ(big_endian, name == "sieve-ppc");

    const auto m = read_global(path, "m");
    ASSERT_TRUE(m.has_value());
    ASSERT_FALSE(m->zero_filled);
    ASSERT_EQ(m->size, 8u);
    EXPECT_EQ(word_at(m->bytes, 0, big_endian), 1);
    EXPECT_EQ(word_at(m->bytes, 1, big_endian), 1);

    const auto results = read_global(path, "results");
    ASSERT_TRUE(results.has_value());
    EXPECT_TRUE(results->zero_filled);
    EXPECT_EQ(results->size, 500000u * 4u);
  }
}

TEST(SieveProgramFile, X86NeedsOnlyTheCLibraryAndImportsOnlyItsStartUpEntry) {
  const auto file = read_elf(bin_dir + "/sieve-x86-64");
  EXPECT_EQ(file.needed, std::vector<std::string>{"libc.so.6"});

  // The one strong import is the C library's start-up; the weak ones are
  // the references of the compiler's start-up files (crtbegin, crti),
  // left unresolved when nothing provides them.
  const std::set<std::string> start_up_weak{"_ITM_deregisterTMCloneTable", "_ITM_registerTMCloneTable",
                                            "__gmon_start__", "__cxa_finalize"};
  std::vector<std::string> strong;
  for (const auto& import : file.imports()) {
    if (import.binding == STB_WEAK)
      EXPECT_TRUE(start_up_weak.count(import.name)) << "weak import " << import.name;
    else
      strong.push_back(import.name);
  }
  EXPECT_EQ(strong, std::vector<std::string>{"__libc_start_main"});
}

TEST(SieveProgramFile, PpcIsStaticallyLinked) {
  const auto file = read_elf(bin_dir + "/sieve-ppc");
  EXPECT_TRUE(file.needed.empty());
  EXPECT_TRUE(file.imports().empty());
}

}  // namespace
