// The built SHA programs: the x86-64 deliverable's dynamic linkage, the
// functions and globals both builds keep, and their runs verified against
// the reference SHA-0 of the text, on x86-64 natively and on PowerPC under
// QEMU and under ppcsim.
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>

#include "elf_file.h"
#include "function_disassembly.h"
#include "kernel_entry.h"
#include "kernels/sha.h"
#include "kernels/sha_reference.h"
#include "native_reader.h"
#include "ppcsim_reader.h"
#include "qemu_gdb_reader.h"

using testing_support::disassemble_function;
using testing_support::read_elf;

namespace {

const std::string build_dir = SUITE_BUILD_DIR;
const std::string deliverable = build_dir + "/bin/sha-x86-64";
const std::string ppc_program = build_dir + "/test-programs/sha-ppc";
const std::string ppcsim = build_dir + "/bin/ppcsim";

// The imports the deliverable's own code needs: the C library's start-up
// entry and sha_print's printf.
const std::set<std::string> required_imports = {"__libc_start_main", "printf"};

// Weak references that the toolchain's start-up files (crt1.o, crti.o,
// crtbeginS.o) add to every program; the loader leaves them null when no
// library defines them.
const std::set<std::string> startup_weak_references = {
    "__gmon_start__",               // profiling hook called by _init when present
    "_ITM_deregisterTMCloneTable",  // transactional-memory clone tables
    "_ITM_registerTMCloneTable",
    "__cxa_finalize",  // runs a shared object's destructors at exit
};

TEST(ShaProgram, DeliverableNeedsOnlyTheCLibrary) {
  const auto elf = read_elf(deliverable);
  EXPECT_TRUE(elf.has_segment(PT_INTERP));
  EXPECT_TRUE(elf.has_segment(PT_DYNAMIC));
  EXPECT_EQ(elf.needed, std::vector<std::string>{"libc.so.6"});
}

TEST(ShaProgram, DeliverableImportsOnlyTheStartUpEntryAndPrintf) {
  const auto elf = read_elf(deliverable);
  std::set<std::string> strong;
  for (const auto& sym : elf.imports()) {
    if (sym.binding == STB_WEAK) {
      EXPECT_TRUE(startup_weak_references.count(sym.name)) << "unexpected weak import " << sym.name;
    } else {
      strong.insert(sym.name);
    }
  }
  EXPECT_EQ(strong, required_imports);
}

struct Built {
  std::string path;
  bool has_sha_print;
  std::string objdump;
};

const Built builds[] = {
    {deliverable, true, "objdump"},
    // The PowerPC test program collects sha_print and newlib's printf away.
    {ppc_program, false, "powerpc-linux-gnu-objdump"},
};

TEST(ShaProgram, GlobalsAndFunctionsAreKeptByName) {
  struct Symbol {
    const char* name;
    unsigned type;
    std::uint64_t size;  // 0: any
  };
  const Symbol symbols[] = {
      {"in_Data", STT_OBJECT, 311824}, {"ARR_SIZE", STT_OBJECT, 4}, {"sha_info", STT_OBJECT, 92},
      {"main", STT_FUNC, 0},           {"sha_stream", STT_FUNC, 0}, {"sha_init", STT_FUNC, 0},
      {"sha_update", STT_FUNC, 0},     {"sha_final", STT_FUNC, 0},  {"sha_transform", STT_FUNC, 0},
      {"my_memcpy", STT_FUNC, 0},      {"my_memset", STT_FUNC, 0},
  };
  for (const auto& built : builds) {
    SCOPED_TRACE(built.path);
    const auto elf = read_elf(built.path);
    for (const auto& expected : symbols) {
      const auto sym = elf.symbol(expected.name);
      ASSERT_TRUE(sym) << expected.name;
      EXPECT_TRUE(sym->defined) << expected.name;
      EXPECT_EQ(sym->type, expected.type) << expected.name;
      if (expected.size) {
        EXPECT_EQ(sym->size, expected.size) << expected.name;
      }
    }
    EXPECT_EQ(elf.symbol("sha_print").has_value(), built.has_sha_print);
  }
}

// Without sha_print nothing pulls newlib's formatted output into the
// PowerPC program, whose simulator serves no write system call.
TEST(ShaProgram, PowerPCProgramLinksNoPrintf) {
  const auto elf = read_elf(ppc_program);
  for (const auto& sym : elf.symbols) {
    // The archive members are still read (their file names stay in the
    // table); what matters is that none of their code or data is kept.
    if (sym.type == STT_FILE) continue;
    const bool formatter = sym.name.find("printf") != std::string::npos;
    EXPECT_FALSE(formatter) << sym.name;
  }
}

// The kernel functions stay functions of their own, called rather than
// folded into their callers.
TEST(ShaProgram, CallsGoThroughTheKernelFunctions) {
  struct Call {
    const char* caller;
    const char* callee;
  };
  const Call calls[] = {
      {"main", "sha_stream"},      {"sha_stream", "sha_init"},     {"sha_stream", "sha_update"},
      {"sha_stream", "sha_final"}, {"sha_update", "my_memcpy"},    {"sha_update", "sha_transform"},
      {"sha_final", "my_memset"},  {"sha_final", "sha_transform"},
  };
  for (const auto& built : builds) {
    SCOPED_TRACE(built.path);
    for (const auto& call : calls) {
      const auto caller = disassemble_function(built.objdump, built.path, call.caller);
      EXPECT_TRUE(testing_support::calls(caller.instructions, call.callee)) << call.caller << " -> " << call.callee;
    }
  }
}

// Decodes a run's globals and puts them through the suite's own verification,
// which compares them with the reference SHA-0 of the text.
void expect_verified(const harness::RunOutcome& outcome, harness::ByteOrder order) {
  ASSERT_TRUE(outcome.exited_with(0)) << harness::describe_end(outcome) << " " << outcome.message;
  const harness::KernelEntry& sha = harness::sha_kernel();
  harness::DecodedGlobals globals;
  for (const auto& layout : sha.globals) {
    const auto found = outcome.globals.find(layout.name);
    ASSERT_NE(found, outcome.globals.end()) << layout.name;
    auto decoded = harness::decode(layout, found->second, order);
    ASSERT_TRUE(decoded.global) << decoded.error;
    globals.emplace(layout.name, *decoded.global);
  }
  const std::filesystem::path inputs = SUITE_INPUTS_DIR;
  const harness::VerifyContext context{globals, outcome, inputs};
  for (const auto& check : sha.verify(context)) EXPECT_TRUE(check.passed) << check.name << ": " << check.detail;
  const auto key = sha.key_results(context);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(key[0].name, "digest");
  EXPECT_EQ(globals.at("sha_info").field("bit_count_lo")->values[0], 2494592);
}

std::vector<std::string> global_names() { return harness::sha_kernel().global_names(); }

TEST(ShaProgram, NativeRunGivesTheReferenceDigest) {
  expect_verified(harness::run_native(deliverable, global_names()), harness::ByteOrder::little);
}

TEST(ShaProgram, PowerPCProgramUnderQemuGivesTheReferenceDigest) {
  expect_verified(harness::run_qemu_gdb(ppc_program, global_names()), harness::ByteOrder::big);
}

TEST(ShaProgram, PowerPCProgramOnPpcsimGivesTheReferenceDigest) {
  if (!std::filesystem::exists(ppcsim)) GTEST_SKIP() << "no simulator at " << ppcsim;
  expect_verified(harness::run_ppcsim(ppcsim, ppc_program, global_names()), harness::ByteOrder::big);
}

// Test copies built with a smaller ARR_SIZE digest only that many bytes of
// the text; their sha_info is compared with the reference directly, since
// the suite's verification expects the whole text.
struct ArrSizeCopy {
  std::uint32_t arr_size;
  std::string suffix;
};

void PrintTo(const ArrSizeCopy& copy, std::ostream* out) { *out << copy.suffix; }

class ShaArrSizeCopy : public testing::TestWithParam<ArrSizeCopy> {};

void expect_reference_of_prefix(const harness::RunOutcome& outcome, harness::ByteOrder order, std::uint32_t arr_size) {
  ASSERT_TRUE(outcome.exited_with(0)) << harness::describe_end(outcome) << " " << outcome.message;
  const auto raw = outcome.globals.find("sha_info");
  ASSERT_NE(raw, outcome.globals.end());
  const auto decoded = harness::decode(harness::sha_info_layout(), raw->second, order);
  ASSERT_TRUE(decoded.global) << decoded.error;
  const harness::DecodedGlobal& info = *decoded.global;

  std::ifstream in(std::string(SUITE_INPUTS_DIR) + "/text.txt", std::ios::binary);
  const std::vector<std::uint8_t> text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(text.size(), arr_size);
  const auto expected = harness::sha::finish(std::span<const std::uint8_t>(text.data(), arr_size));

  harness::sha::Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<std::uint32_t>(info.field("digest")->values[i]);
  EXPECT_EQ(harness::sha::digest_text(digest), harness::sha::digest_text(expected.digest));
  EXPECT_EQ(info.field("bit_count_lo")->values[0], std::int64_t{arr_size} * 8);
  EXPECT_EQ(info.field("bit_count_hi")->values[0], 0);
  const auto& block = info.field("block")->values;
  EXPECT_EQ(std::vector<std::int64_t>(block.begin(), block.end()),
            std::vector<std::int64_t>(expected.last_block.begin(), expected.last_block.end()));
}

TEST_P(ShaArrSizeCopy, NativeCopyDigestsThatManyBytes) {
  const std::string program = build_dir + "/test-programs/sha-" + GetParam().suffix + "-x86-64";
  expect_reference_of_prefix(harness::run_native(program, {"sha_info"}), harness::ByteOrder::little,
                             GetParam().arr_size);
}

TEST_P(ShaArrSizeCopy, PowerPCCopyOnPpcsimDigestsThatManyBytes) {
  if (!std::filesystem::exists(ppcsim)) GTEST_SKIP() << "no simulator at " << ppcsim;
  const std::string program = build_dir + "/test-programs/sha-" + GetParam().suffix + "-ppc";
  expect_reference_of_prefix(harness::run_ppcsim(ppcsim, program, {"sha_info"}), harness::ByteOrder::big,
                             GetParam().arr_size);
}

INSTANTIATE_TEST_SUITE_P(ArrSize, ShaArrSizeCopy,
                         testing::Values(ArrSizeCopy{0, "arrsize0"}, ArrSizeCopy{8193, "arrsize8193"}),
                         [](const testing::TestParamInfo<ArrSizeCopy>& info) { return info.param.suffix; });

}  // namespace
