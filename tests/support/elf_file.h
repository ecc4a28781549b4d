// A read-only view of an ELF file for tests: header, segments, sections,
// symbols, dynamic dependencies and the initial bytes of globals, in either
// class and byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ElfSection {
  std::string name;
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t type = 0;   // SHT_*
  std::uint64_t flags = 0;  // SHF_*
};

struct ElfSymbol {
  std::string name;
  std::uint64_t value = 0;
  std::uint64_t size = 0;
  unsigned type = 0;     // STT_*
  unsigned binding = 0;  // STB_*
  bool defined = false;
  std::string section;         // empty when undefined or absolute
  unsigned section_index = 0;  // st_shndx: an index into ElfFile::sections, or SHN_*
};

struct ElfFile {
  unsigned elf_class = 0;   // ELFCLASS32 / ELFCLASS64
  unsigned byte_order = 0;  // ELFDATA2LSB / ELFDATA2MSB
  unsigned machine = 0;     // EM_*
  unsigned type = 0;        // ET_EXEC / ET_DYN / ET_REL
  std::uint64_t entry = 0;
  std::vector<std::uint32_t> segment_types;  // PT_* of each program header
  std::vector<ElfSection> sections;
  std::vector<ElfSymbol> symbols;          // .symtab
  std::vector<ElfSymbol> dynamic_symbols;  // .dynsym
  std::vector<std::string> needed;         // DT_NEEDED

  bool has_segment(std::uint32_t pt) const;
  std::optional<ElfSection> section(const std::string& name) const;
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // The section that holds an address, by name; empty when none does.
  std::string section_of(std::uint64_t address) const;
  // The lowest address of any function symbol in executable sections.
  std::optional<ElfSymbol> first_function() const;
  // What a dynamically linked program asks the loader for: the named,
  // undefined symbols of .dynsym, weak ones with binding STB_WEAK.
  std::vector<ElfSymbol> imports() const;
};

struct ElfGlobal {
  std::uint64_t size = 0;           // the symbol's size in bytes
  bool zero_filled = false;         // lies in a section with no file contents (.bss, .sbss)
  std::vector<std::uint8_t> bytes;  // its initial contents, when not zero-filled
};

// Reads `path`; throws std::runtime_error with a one-line reason on failure.
ElfFile read_elf(const std::string& path);

// The initial value of the defined, non-local .symtab symbol `name`, taken
// from its section's data in `path`; nothing when there is no such symbol.
// Throws std::runtime_error when the file cannot be read or the symbol lies
// outside its section.
std::optional<ElfGlobal> read_global(const std::string& path, const std::string& name);

}  // namespace testing_support
