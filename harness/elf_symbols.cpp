#include "elf_symbols.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace harness {

namespace {

// Closes the descriptor and the libelf handle on every path.
struct ElfFile {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfFile() {
    if (elf) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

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
  if (elf_version(EV_CURRENT) == EV_NONE) return failure("libelf is unusable");
  ElfFile file;
  file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return failure(std::string("cannot open: ") + std::strerror(errno) + ": " + path);
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  if (!file.elf || elf_kind(file.elf) != ELF_K_ELF) return failure("not an ELF file: " + path);
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(file.elf, &ehdr)) return failure("unreadable ELF header: " + path);

  ElfSymbols result;
  result.position_independent = ehdr.e_type == ET_DYN;
  result.entry = ehdr.e_entry;

  GElf_Shdr header;
  Elf_Scn* section = find_section(file.elf, SHT_SYMTAB, header);
  if (!section) section = find_section(file.elf, SHT_DYNSYM, header);
  if (!section || header.sh_entsize == 0) return failure("no symbol table: " + path);
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data) return failure("unreadable symbol table: " + path);

  std::size_t count = header.sh_size / header.sh_entsize;
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Sym symbol;
    if (!gelf_getsym(data, static_cast<int>(i), &symbol)) continue;
    if (symbol.st_shndx == SHN_UNDEF) continue;
    const char* name = elf_strptr(file.elf, header.sh_link, symbol.st_name);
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
