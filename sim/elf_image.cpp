#include "elf_image.hpp"

#include <gelf.h>
#include <libelf.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ppcsim {
namespace {

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

[[noreturn]] void fail(const std::string& what) { throw LoadError(what); }

void read_segments(Elf* elf, ElfImage& img) {
  std::size_t count = 0;
  if (elf_getphdrnum(elf, &count) != 0) fail("unreadable program headers");
  const std::uint64_t file_size = img.bytes().size();
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(elf, static_cast<int>(i), &ph)) fail("unreadable program header " + std::to_string(i));
    if (ph.p_type == PT_GNU_STACK) img.executable_stack = (ph.p_flags & PF_X) != 0;
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (img.segments.size() == kMaxSegments) fail("more than " + std::to_string(kMaxSegments) + " loadable segments");
    if (ph.p_filesz > ph.p_memsz) fail("segment " + std::to_string(i) + " has more file bytes than memory");
    if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset)
      fail("segment " + std::to_string(i) + " reaches past the end of the file");
    if (ph.p_vaddr + ph.p_memsz > (std::uint64_t{1} << 32))
      fail("segment " + std::to_string(i) + " reaches past the 32-bit address space");
    img.segments.push_back(Segment{static_cast<std::uint32_t>(ph.p_vaddr), static_cast<std::uint32_t>(ph.p_memsz),
                                   static_cast<std::uint32_t>(ph.p_filesz), ph.p_offset, (ph.p_flags & PF_W) != 0,
                                   (ph.p_flags & PF_X) != 0});
  }
  if (img.segments.empty()) fail("no loadable segment");
  auto sorted = img.segments;
  std::sort(sorted.begin(), sorted.end(), [](const Segment& a, const Segment& b) { return a.vaddr < b.vaddr; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (std::uint64_t{sorted[i - 1].vaddr} + sorted[i - 1].memsz > sorted[i].vaddr) fail("segments overlap each other");
  const bool entry_in_code = std::any_of(img.segments.begin(), img.segments.end(), [&](const Segment& s) {
    return s.executable && img.entry >= s.vaddr && img.entry - s.vaddr < s.memsz && img.entry % 4 == 0;
  });
  if (!entry_in_code) fail("entry point outside the code");
}

// Symbols are only needed to dump and set globals, so a missing or damaged
// symbol table leaves the map empty instead of refusing the program.
void read_symbols(Elf* elf, ElfImage& img) {
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(elf, scn)) != nullptr) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    const std::size_t n = data->d_size / gelf_fsize(elf, ELF_T_SYM, 1, EV_CURRENT);
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Sym sym;
      if (!gelf_getsym(data, static_cast<int>(i), &sym)) break;
      if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type == STT_SECTION || type == STT_FILE) continue;
      const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
      if (!name || !*name) continue;
      const bool global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
      auto [it, fresh] = img.symbols.try_emplace(
          name, Symbol{static_cast<std::uint32_t>(sym.st_value), static_cast<std::uint32_t>(sym.st_size)});
      if (!fresh && global)
        it->second = Symbol{static_cast<std::uint32_t>(sym.st_value), static_cast<std::uint32_t>(sym.st_size)};
    }
  }
}

}  // namespace

MappedFile::~MappedFile() {
  if (data) munmap(const_cast<std::uint8_t*>(data), size);
  if (fd >= 0) close(fd);
}

namespace {

void parse(ElfImage& img) {
  const std::span<const std::uint8_t> f = img.bytes();
  if (f.size() < EI_NIDENT || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0) fail("not an ELF file");
  if (f[EI_CLASS] != ELFCLASS32) fail("not a 32-bit ELF file");
  if (f[EI_DATA] != ELFDATA2MSB) fail("not a big-endian ELF file");

  elf_version(EV_CURRENT);
  ElfHandle elf(elf_memory(const_cast<char*>(reinterpret_cast<const char*>(f.data())), f.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail("not an ELF file");
  GElf_Ehdr eh;
  if (!gelf_getehdr(elf.get(), &eh)) fail("unreadable ELF header");
  if (eh.e_machine != EM_PPC) fail("not a PowerPC executable");
  if (eh.e_type != ET_EXEC) fail("not an executable");
  if (eh.e_phnum != 0 && (eh.e_phentsize != sizeof(Elf32_Phdr) || eh.e_phoff > f.size() ||
                          std::uint64_t{eh.e_phnum} * eh.e_phentsize > f.size() - eh.e_phoff))
    fail("program headers reach past the end of the file");
  img.entry = static_cast<std::uint32_t>(eh.e_entry);
  read_segments(elf.get(), img);
  read_symbols(elf.get(), img);
}

}  // namespace

ElfImage parse_elf(std::vector<std::uint8_t> file) {
  ElfImage img;
  img.file = std::move(file);
  parse(img);
  return img;
}

// The file is mapped rather than read: no copy, and the loader can map its
// segments' whole pages copy-on-write instead of copying them.
ElfImage read_elf_file(const std::string& path) {
  auto mf = std::make_shared<MappedFile>();
  mf->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (mf->fd < 0) fail(std::string("cannot read file: ") + std::strerror(errno));
  struct stat st;
  if (fstat(mf->fd, &st) != 0 || !S_ISREG(st.st_mode)) fail("cannot read file: not a regular file");
  ElfImage img;
  if (st.st_size == 0) {
    parse(img);  // refused as no ELF file
    return img;
  }
  // Writable copy-on-write, as the buffer it replaces: libelf may convert
  // byte order in place.
  void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, mf->fd, 0);
  if (p == MAP_FAILED) fail(std::string("cannot read file: ") + std::strerror(errno));
  mf->data = static_cast<const std::uint8_t*>(p);
  mf->size = static_cast<std::size_t>(st.st_size);
  img.mapped = std::move(mf);
  parse(img);
  return img;
}

}  // namespace ppcsim
