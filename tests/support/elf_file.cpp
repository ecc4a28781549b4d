#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

namespace {

// Closes the libelf handle and the descriptor on every path.
struct ElfHandle {
  int fd = -1;
  Elf* elf = nullptr;
  explicit ElfHandle(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf is unusable");
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (!elf || elf_kind(elf) != ELF_K_ELF) {
      // The destructor does not run when the constructor throws.
      if (elf) elf_end(elf);
      close(fd);
      throw std::runtime_error("not an ELF file: " + path);
    }
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  ~ElfHandle() {
    elf_end(elf);
    close(fd);
  }
};

void read_symbols(Elf* elf, Elf_Scn* scn, const GElf_Shdr& shdr, const std::vector<ElfSection>& sections,
                  std::vector<ElfSymbol>& out) {
  Elf_Data* data = elf_getdata(scn, nullptr);
  if (!data || shdr.sh_entsize == 0) return;
  const size_t count = shdr.sh_size / shdr.sh_entsize;
  for (size_t i = 1; i < count; ++i) {
    GElf_Sym sym;
    if (!gelf_getsym(data, static_cast<int>(i), &sym)) continue;
    const char* name = elf_strptr(elf, shdr.sh_link, sym.st_name);
    ElfSymbol s;
    s.name = name ? name : "";
    s.value = sym.st_value;
    s.size = sym.st_size;
    s.type = GELF_ST_TYPE(sym.st_info);
    s.binding = GELF_ST_BIND(sym.st_info);
    s.defined = sym.st_shndx != SHN_UNDEF;
    s.section_index = sym.st_shndx;
    if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE && sym.st_shndx < sections.size())
      s.section = sections[sym.st_shndx].name;
    out.push_back(s);
  }
}

ElfFile decode(const ElfHandle& h, const std::string& path) {
  ElfFile f;
  GElf_Ehdr ehdr;
  if (!gelf_getehdr(h.elf, &ehdr)) throw std::runtime_error("no ELF header: " + path);
  f.elf_class = ehdr.e_ident[EI_CLASS];
  f.byte_order = ehdr.e_ident[EI_DATA];
  f.machine = ehdr.e_machine;
  f.type = ehdr.e_type;
  f.entry = ehdr.e_entry;

  size_t phnum = 0;
  elf_getphdrnum(h.elf, &phnum);
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(h.elf, static_cast<int>(i), &phdr)) f.segment_types.push_back(phdr.p_type);
  }

  size_t shstrndx = 0;
  elf_getshdrstrndx(h.elf, &shstrndx);
  f.sections.push_back({});  // index 0, the null section
  for (Elf_Scn* scn = elf_nextscn(h.elf, nullptr); scn; scn = elf_nextscn(h.elf, scn)) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    const char* name = elf_strptr(h.elf, shstrndx, shdr.sh_name);
    f.sections.push_back({name ? name : "", shdr.sh_addr, shdr.sh_size, shdr.sh_type, shdr.sh_flags});
  }
  for (Elf_Scn* scn = elf_nextscn(h.elf, nullptr); scn; scn = elf_nextscn(h.elf, scn)) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    if (shdr.sh_type == SHT_SYMTAB) read_symbols(h.elf, scn, shdr, f.sections, f.symbols);
    if (shdr.sh_type == SHT_DYNSYM) read_symbols(h.elf, scn, shdr, f.sections, f.dynamic_symbols);
    if (shdr.sh_type == SHT_DYNAMIC) {
      Elf_Data* data = elf_getdata(scn, nullptr);
      const size_t count = shdr.sh_entsize ? shdr.sh_size / shdr.sh_entsize : 0;
      for (size_t i = 0; data && i < count; ++i) {
        GElf_Dyn dyn;
        if (gelf_getdyn(data, static_cast<int>(i), &dyn) && dyn.d_tag == DT_NEEDED) {
          const char* lib = elf_strptr(h.elf, shdr.sh_link, dyn.d_un.d_val);
          f.needed.push_back(lib ? lib : "");
        }
      }
    }
  }
  return f;
}

}  // namespace

ElfFile read_elf(const std::string& path) { return decode(ElfHandle(path), path); }

std::optional<ElfGlobal> read_global(const std::string& path, const std::string& name) {
  const ElfHandle h(path);
  const ElfFile f = decode(h, path);
  std::optional<ElfSymbol> found;
  for (const auto& s : f.symbols)
    if (s.name == name && s.defined && s.binding != STB_LOCAL) found = s;
  if (!found) return std::nullopt;

  Elf_Scn* scn = found->section_index < SHN_LORESERVE ? elf_getscn(h.elf, found->section_index) : nullptr;
  GElf_Shdr shdr;
  if (!scn || !gelf_getshdr(scn, &shdr)) throw std::runtime_error("no section for " + name);
  ElfGlobal global;
  global.size = found->size;
  if (shdr.sh_type == SHT_NOBITS) {
    global.zero_filled = true;
    return global;
  }
  Elf_Data* data = elf_rawdata(scn, nullptr);
  const std::uint64_t offset = found->value - shdr.sh_addr;
  if (!data || offset + found->size > data->d_size) throw std::runtime_error("bad extent of " + name);
  const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf) + offset;
  global.bytes.assign(bytes, bytes + found->size);
  return global;
}

bool ElfFile::has_segment(std::uint32_t pt) const {
  for (auto t : segment_types)
    if (t == pt) return true;
  return false;
}

std::optional<ElfSection> ElfFile::section(const std::string& name) const {
  for (const auto& s : sections)
    if (s.name == name) return s;
  return std::nullopt;
}

std::optional<ElfSymbol> ElfFile::symbol(const std::string& name) const {
  for (const auto& s : symbols)
    if (s.name == name && s.defined) return s;
  return std::nullopt;
}

std::string ElfFile::section_of(std::uint64_t address) const {
  for (const auto& s : sections)
    if ((s.flags & SHF_ALLOC) && address >= s.address && address < s.address + s.size) return s.name;
  return {};
}

std::optional<ElfSymbol> ElfFile::first_function() const {
  std::optional<ElfSymbol> first;
  for (const auto& s : symbols) {
    if (s.type != STT_FUNC || !s.defined) continue;
    if (!first || s.value < first->value) first = s;
  }
  return first;
}

std::vector<ElfSymbol> ElfFile::imports() const {
  std::vector<ElfSymbol> result;
  for (const auto& s : dynamic_symbols)
    if (!s.defined && !s.name.empty()) result.push_back(s);
  return result;
}

}  // namespace testing_support
