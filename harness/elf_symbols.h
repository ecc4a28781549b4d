// Finds global variables by name in an ELF file's symbol table (either class,
// either byte order), and the entry point the file declares.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace harness {

struct SymbolInfo {
  std::uint64_t address = 0;  // as linked; add the load offset for a PIE
  std::uint64_t size = 0;
};

struct ElfSymbols {
  bool ok = false;
  std::string error;                  // one line, when !ok
  bool position_independent = false;  // ET_DYN: loaded at an offset chosen at run time
  std::uint64_t entry = 0;
  std::map<std::string, SymbolInfo> symbols;  // only the ones asked for that exist
  std::vector<std::string> missing;           // the ones asked for that do not
};

// Looks `names` up among the file's defined symbols (.symtab, else .dynsym).
ElfSymbols find_symbols(const std::string& path, const std::vector<std::string>& names);

}  // namespace harness
