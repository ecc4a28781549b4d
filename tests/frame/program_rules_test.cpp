// Every kernel program, on both targets: its own code calls nothing outside
// itself, it keeps its symbol table, and a PowerPC program is a static
// big-endian executable that starts at _start, the first code in the file.
#include <elf.h>
#include <gtest/gtest.h>

#include <set>

#include "build_products.h"
#include "elf_file.h"

using build_products::Program;
using testing_support::read_elf;

namespace {

std::vector<Program> programs() {
  auto all = build_products::all_programs();
  return all;
}

bool defines(const testing_support::ElfFile& object, const std::string& name) {
  return object.symbol(name).has_value();
}

}  // namespace

TEST(ProgramRules, TheBuildDeclaredProgramsForBothTargets) {
  std::set<std::string> targets;
  for (const auto& p : programs()) targets.insert(p.target);
  EXPECT_TRUE(targets.count("x86-64"));
  EXPECT_TRUE(targets.count("ppc"));
}

// Kernel objects are freestanding: whatever one of them uses, another of the
// same program defines; no library routine, no memcpy or memset put in by the
// compiler, no GOT. The one allowed import is printf, from the object that
// defines sha_print.
TEST(ProgramRules, KernelObjectsNeedNothingFromOutside) {
  for (const auto& p : programs()) {
    SCOPED_TRACE(p.name);
    std::vector<testing_support::ElfFile> objects;
    std::set<std::string> defined;
    for (const auto& path : p.objects) {
      objects.push_back(read_elf(path));
      ASSERT_EQ(objects.back().type, ET_REL) << path;
      for (const auto& sym : objects.back().symbols)
        if (sym.defined && sym.binding != STB_LOCAL) defined.insert(sym.name);
    }
    for (size_t i = 0; i < objects.size(); ++i) {
      const bool prints_digest = defines(objects[i], "sha_print");
      for (const auto& sym : objects[i].symbols) {
        if (sym.defined || sym.name.empty() || defined.count(sym.name)) continue;
        if (prints_digest && sym.name == "printf") continue;
        ADD_FAILURE() << p.objects[i] << " needs " << sym.name;
      }
    }
  }
}

TEST(ProgramRules, ProgramsKeepTheirSymbolTables) {
  for (const auto& p : programs()) {
    SCOPED_TRACE(p.name);
    ASSERT_FALSE(p.path.empty()) << "executable not built";
    auto elf = read_elf(p.path);
    EXPECT_TRUE(elf.section(".symtab").has_value());
    EXPECT_TRUE(elf.symbol("main").has_value());
  }
}

TEST(ProgramRules, TargetsGiveClassByteOrderAndMachine) {
  for (const auto& p : programs()) {
    SCOPED_TRACE(p.name);
    auto elf = read_elf(p.path);
    if (p.target == "ppc") {
      EXPECT_EQ(elf.elf_class, ELFCLASS32);
      EXPECT_EQ(elf.byte_order, ELFDATA2MSB);
      EXPECT_EQ(elf.machine, EM_PPC);
    } else {
      EXPECT_EQ(elf.elf_class, ELFCLASS64);
      EXPECT_EQ(elf.byte_order, ELFDATA2LSB);
      EXPECT_EQ(elf.machine, EM_X86_64);
    }
  }
}

TEST(ProgramRules, PowerPCProgramsAreStaticAndStartAtStartOfCode) {
  for (const auto& p : programs()) {
    if (p.target != "ppc") continue;
    SCOPED_TRACE(p.name);
    auto elf = read_elf(p.path);
    EXPECT_EQ(elf.type, ET_EXEC);
    EXPECT_FALSE(elf.has_segment(PT_INTERP));
    EXPECT_FALSE(elf.has_segment(PT_DYNAMIC));
    auto start = elf.symbol("_start");
    auto text = elf.section(".text");
    auto first = elf.first_function();
    ASSERT_TRUE(start && text && first);
    EXPECT_EQ(elf.entry, start->value);
    EXPECT_EQ(start->value, text->address);
    EXPECT_EQ(first->value, start->value) << "first function is " << first->name;
  }
}

// Globals of up to 8 bytes sit in the small-data sections, as the PowerPC
// ABI lays them out, while the code addresses them absolutely.
TEST(ProgramRules, PowerPCSmallGlobalsAreInSmallData) {
  const std::set<std::string> small = {"ARR_SIZE", "coder_1_state", "my_crc", "my_charcnt", "m"};
  for (const auto& p : programs()) {
    if (p.target != "ppc") continue;
    SCOPED_TRACE(p.name);
    auto elf = read_elf(p.path);
    for (const auto& name : small) {
      auto sym = elf.symbol(name);
      if (!sym) continue;
      EXPECT_LE(sym->size, 8u) << name;
      EXPECT_TRUE(sym->section == ".sdata" || sym->section == ".sbss") << name << " is in " << sym->section;
    }
  }
}
