// What a program's ELF file says before it runs: the initial bytes of a
// global, and what a dynamically linked program asks of the loader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sieve_tests {

struct FileGlobal {
    std::uint64_t size = 0;           // the symbol's size in bytes
    bool zero_filled = false;         // lies in a section with no file contents (.bss, .sbss)
    std::vector<std::uint8_t> bytes;  // its initial contents, when not zero-filled
};

struct DynamicImport {
    std::string name;  // without a version suffix
    bool weak = false;
};

struct ProgramFile {
    bool big_endian = false;
    std::vector<std::string> needed;      // DT_NEEDED, in order
    std::vector<DynamicImport> imports;   // undefined symbols of .dynsym
};

// Throws std::runtime_error with a one-line reason when the file cannot be read.
ProgramFile read_program_file(const std::string& path);

// The initial value of the defined symbol `name`; nothing when it is absent.
std::optional<FileGlobal> read_file_global(const std::string& path, const std::string& name);

}  // namespace sieve_tests
