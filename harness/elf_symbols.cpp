/*
 * Scans one symbol table of an ELF file for a set of wanted names. The file is opened, its header
 * gives the entry point and type, then each defined symbol is matched by name, and names left
 * without a match are listed as missing. A missing name is not a failure: ok is still set.
 */
#include "elf_symbols.h"

#include <gelf.h>

#include <algorithm>

#include "elf_file.h"

namespace harness {

namespace {

ElfSymbols failure(std::string error) {
  ElfSymbols result;
  result.error = std::move(error);
  return result;
}

// The symbol-table section of `type`, or nullptr.
Elf_Scn* find_section(Elf* elf, Elf64_Word type, GElf_Shdr& header) {
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    if (gelf_getshdr(section, &header) && header.sh_type == type) return section;
  }
  return nullptr;
}

}  // namespace

ElfSymbols find_symbols(const std::string& path, const std::vector<std::string>& names) {
  ElfFile file;
  if (std::string error = file.open(path); !error.empty()) return failure(error);
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(file.elf(), &ehdr)) return failure("unreadable ELF header: " + path);

  ElfSymbols result;
  result.position_independent = ehdr.e_type == ET_DYN;
  result.entry = ehdr.e_entry;

  GElf_Shdr header;
  Elf_Scn* section = find_section(file.elf(), SHT_SYMTAB, header);
  // The dynamic table is consulted only when there is no full one, as in a stripped file.
  if (!section) section = find_section(file.elf(), SHT_DYNSYM, header);
  if (!section || header.sh_entsize == 0) return failure("no symbol table: " + path);
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data) return failure("unreadable symbol table: " + path);

  std::size_t count = header.sh_size / header.sh_entsize;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Sym symbol;
    if (!gelf_getsym(data, static_cast<int>(i), &symbol)) continue;
    // Undefined entries are mere references to symbols defined elsewhere and have no address here.
    if (symbol.st_shndx == SHN_UNDEF) continue;
    // For a symbol table, sh_link is the index of the string table holding its names.
    const char* name = elf_strptr(file.elf(), header.sh_link, symbol.st_name);
    if (!name || std::find(names.begin(), names.end(), name) == names.end()) continue;
    // A local symbol of the same name in some library object must not
    // shadow the program's global.
    auto found = result.symbols.find(name);
    if (found != result.symbols.end() && GELF_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
    result.symbols[name] = SymbolInfo{symbol.st_value, symbol.st_size};
  }
  for (const auto& name : names)
    if (!result.symbols.count(name)) result.missing.push_back(name);
  result.ok = true;
  return result;
}

}  // namespace harness
