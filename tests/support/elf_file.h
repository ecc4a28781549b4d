// A read-only view of an ELF file for tests: header, segments, sections,
// symbols and dynamic dependencies, in either class and byte order.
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
    std::string section;   // empty when undefined or absolute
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
};

// Reads `path`; throws std::runtime_error with a one-line reason on failure.
ElfFile read_elf(const std::string& path);

}  // namespace testing_support
