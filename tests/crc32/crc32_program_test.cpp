// The built CRC-32 programs: what their ELF files hold, that main really
// calls crc32file, and that a copy built with ARR_SIZE 0 checksums nothing.
#include <elf.h>
#include <gtest/gtest.h>

#include <string>

#include "elf_file.h"
#include "function_disassembly.h"
#include "native_reader.h"
#include "qemu_gdb_reader.h"

using testing_support::calls;
using testing_support::disassemble_function;
using testing_support::read_elf;

namespace {

const std::string build_dir = SUITE_BUILD_DIR;

struct Target {
  std::string program;
  std::string test_copy;  // built with ARR_SIZE 0
  std::string objdump;
  bool big_endian;
};

const Target targets[] = {
    {build_dir + "/bin/crc32-x86-64", build_dir + "/test-programs/crc32-arrsize0-x86-64", "objdump", false},
    {build_dir + "/bin/crc32-ppc", build_dir + "/test-programs/crc32-arrsize0-ppc", "powerpc-linux-gnu-objdump", true},
};

uint32_t word(const std::vector<uint8_t>& b, bool big_endian) {
  if (b.size() != 4) return 0xFFFFFFFFu;
  return big_endian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                    : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
}

}  // namespace

TEST(Crc32Program, GlobalsHaveTheirSizes) {
  struct Expected {
    const char* name;
    uint64_t size;
    unsigned type;
  };
  const Expected expected[] = {
      {"in_Data", 1368864, STT_OBJECT}, {"ARR_SIZE", 4, STT_OBJECT},      {"my_crc", 4, STT_OBJECT},
      {"my_charcnt", 4, STT_OBJECT},    {"crc_32_tab", 1024, STT_OBJECT}, {"crc32file", 0, STT_FUNC},
      {"crc32buf", 0, STT_FUNC},        {"updateCRC32", 0, STT_FUNC},     {"main", 0, STT_FUNC},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.program);
    auto elf = read_elf(t.program);
    for (const auto& e : expected) {
      auto sym = elf.symbol(e.name);
      ASSERT_TRUE(sym) << e.name;
      EXPECT_EQ(sym->type, e.type) << e.name;
      if (e.size) {
        EXPECT_EQ(sym->size, e.size) << e.name;
      }
    }
    // The table is read-only data; the results are writable.
    EXPECT_EQ(elf.section_of(elf.symbol("crc_32_tab")->value), ".rodata");
  }
}

TEST(Crc32Program, X86ProgramIsStaticallyLinked) {
  auto elf = read_elf(targets[0].program);
  EXPECT_EQ(elf.type, ET_EXEC);
  EXPECT_FALSE(elf.has_segment(PT_INTERP));
  EXPECT_FALSE(elf.has_segment(PT_DYNAMIC));
  EXPECT_TRUE(elf.needed.empty());
}

// crc32file stays a function of its own that main calls, so it can be
// profiled and broken on.
TEST(Crc32Program, MainCallsCrc32file) {
  for (const auto& t : targets) {
    SCOPED_TRACE(t.program);
    const auto disassembly = disassemble_function(t.objdump, t.program, "main");
    EXPECT_TRUE(calls(disassembly.instructions, "crc32file")) << disassembly.listing;
  }
}

TEST(Crc32Program, ArrSizeZeroChecksumsNothing) {
  const std::vector<std::string> globals = {"my_crc", "my_charcnt", "ARR_SIZE"};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.test_copy);
    auto outcome =
        t.big_endian ? harness::run_qemu_gdb(t.test_copy, globals) : harness::run_native(t.test_copy, globals);
    ASSERT_TRUE(outcome.exited_with(0)) << harness::describe_end(outcome);
    EXPECT_EQ(word(outcome.globals["ARR_SIZE"], t.big_endian), 0u);
    EXPECT_EQ(word(outcome.globals["my_crc"], t.big_endian), 0u);
    EXPECT_EQ(word(outcome.globals["my_charcnt"], t.big_endian), 0u);
  }
}
