// libFuzzer target: any byte string as an executable. Loading must either
// succeed, with every segment readable where its header says, or refuse
// with LoadError. (The interpreter is left out: its one large dispatch
// function takes clang minutes to instrument.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "elf_image.hpp"
#include "machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const ppcsim::ElfImage image = ppcsim::parse_elf(std::vector<std::uint8_t>(data, data + size));
    ppcsim::Machine machine(image, ppcsim::LoadOptions{.stack_size = 64 * 1024});
    for (const ppcsim::Segment& s : image.segments) {
      std::uint8_t first = 0;
      if (machine.mem.read_bytes(s.vaddr, 1, &first) != ppcsim::Access::Ok) __builtin_trap();
      if (s.filesz && first != image.file[s.offset]) __builtin_trap();
    }
    if (!machine.executable(image.entry)) __builtin_trap();
  } catch (const ppcsim::LoadError&) {
  }
  return 0;
}
