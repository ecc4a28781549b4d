/*
 * Adds up section sizes from an ELF file's section headers, sorting each loaded section into one
 * of four kinds. The total over several files reuses the single-file count and passes on its first
 * error.
 */
#include "code_size.h"

#include <gelf.h>

#include "elf_file.h"

namespace harness {

CodeSize& CodeSize::operator+=(const CodeSize& other) {
  text += other.text;
  rodata += other.rodata;
  data += other.data;
  bss += other.bss;
  return *this;
}

CodeSizeResult code_size(const std::string& path) {
  ElfFile file;
  if (std::string error = file.open(path); !error.empty()) return {std::nullopt, error};
  CodeSize size;
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(file.elf(), section)) != nullptr) {
    GElf_Shdr header;
    if (!gelf_getshdr(section, &header)) return {std::nullopt, "unreadable section header: " + path};
    if (!(header.sh_flags & SHF_ALLOC)) continue;
    // The order of tests decides the kind: .bss is also writable, so it must be caught before the
    // write test, and a section both executable and writable counts as text.
    if (header.sh_type == SHT_NOBITS)
      size.bss += header.sh_size;
    else if (header.sh_flags & SHF_EXECINSTR)
      size.text += header.sh_size;
    else if (header.sh_flags & SHF_WRITE)
      size.data += header.sh_size;
    else
      size.rodata += header.sh_size;
  }
  return {size, ""};
}

CodeSizeResult total_code_size(const std::vector<std::string>& paths) {
  CodeSize total;
  for (const auto& path : paths) {
    CodeSizeResult one = code_size(path);
    if (!one.size) return one;
    total += *one.size;
  }
  return {total, ""};
}

}  // namespace harness
