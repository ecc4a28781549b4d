#include "program_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <stdexcept>

namespace sieve_tests {

namespace {

// Closes the descriptor and the libelf handle on every path.
class OpenElf {
public:
    explicit OpenElf(const std::string& path) {
        if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf is unusable");
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (!elf_ || elf_kind(elf_) != ELF_K_ELF) {
            close(fd_);
            if (elf_) elf_end(elf_);
            throw std::runtime_error("not an ELF file: " + path);
        }
    }
    OpenElf(const OpenElf&) = delete;
    OpenElf& operator=(const OpenElf&) = delete;
    ~OpenElf() {
        elf_end(elf_);
        close(fd_);
    }
    Elf* get() const { return elf_; }

private:
    int fd_ = -1;
    Elf* elf_ = nullptr;
};

// Calls `visit(symbol, name)` for every entry of the first section of `type`.
template <typename Visit>
void for_each_symbol(Elf* elf, Elf64_Word type, Visit visit) {
    Elf_Scn* section = nullptr;
    GElf_Shdr header;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
        if (!gelf_getshdr(section, &header) || header.sh_type != type || header.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (!data) return;
        for (std::size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
            GElf_Sym symbol;
            if (!gelf_getsym(data, static_cast<int>(i), &symbol)) continue;
            const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
            if (name) visit(symbol, std::string(name));
        }
        return;
    }
}

}  // namespace

ProgramFile read_program_file(const std::string& path) {
    OpenElf file(path);
    GElf_Ehdr ehdr;
    if (!gelf_getehdr(file.get(), &ehdr)) throw std::runtime_error("unreadable ELF header: " + path);
    ProgramFile result;
    result.big_endian = ehdr.e_ident[EI_DATA] == ELFDATA2MSB;

    Elf_Scn* section = nullptr;
    GElf_Shdr header;
    while ((section = elf_nextscn(file.get(), section)) != nullptr) {
        if (!gelf_getshdr(section, &header) || header.sh_type != SHT_DYNAMIC || header.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        for (std::size_t i = 0; data && i < header.sh_size / header.sh_entsize; ++i) {
            GElf_Dyn entry;
            if (gelf_getdyn(data, static_cast<int>(i), &entry) && entry.d_tag == DT_NEEDED)
                result.needed.push_back(elf_strptr(file.get(), header.sh_link, entry.d_un.d_val));
        }
    }
    for_each_symbol(file.get(), SHT_DYNSYM, [&](const GElf_Sym& symbol, const std::string& name) {
        if (symbol.st_shndx == SHN_UNDEF && !name.empty())
            result.imports.push_back({name, GELF_ST_BIND(symbol.st_info) == STB_WEAK});
    });
    return result;
}

std::optional<FileGlobal> read_file_global(const std::string& path, const std::string& name) {
    OpenElf file(path);
    std::optional<GElf_Sym> found;
    for_each_symbol(file.get(), SHT_SYMTAB, [&](const GElf_Sym& symbol, const std::string& symbol_name) {
        if (symbol_name == name && symbol.st_shndx != SHN_UNDEF && GELF_ST_BIND(symbol.st_info) != STB_LOCAL)
            found = symbol;
    });
    if (!found) return std::nullopt;

    Elf_Scn* section = elf_getscn(file.get(), found->st_shndx);
    GElf_Shdr header;
    if (!section || !gelf_getshdr(section, &header)) throw std::runtime_error("no section for " + name);
    FileGlobal global;
    global.size = found->st_size;
    if (header.sh_type == SHT_NOBITS) {
        global.zero_filled = true;
        return global;
    }
    Elf_Data* data = elf_rawdata(section, nullptr);
    const std::uint64_t offset = found->st_value - header.sh_addr;
    if (!data || offset + found->st_size > data->d_size) throw std::runtime_error("bad extent of " + name);
    const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf) + offset;
    global.bytes.assign(bytes, bytes + found->st_size);
    return global;
}

}  // namespace sieve_tests
