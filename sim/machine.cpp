#include "machine.hpp"

#include <algorithm>
#include <cstring>

namespace ppcsim {

Machine::Machine(const ElfImage& image, const LoadOptions& options) {
  if (options.stack_size < 4096 || options.stack_size > kStackTop)
    throw LoadError("stack size out of range (4096 to 2147483648 bytes): " + std::to_string(options.stack_size));
  const std::uint64_t size = (options.stack_size + 15) & ~std::uint64_t{15};
  stack_lo = static_cast<std::uint32_t>(kStackTop - size);
  stack_hi = kStackTop;

  std::uint64_t clo = ~std::uint64_t{0}, chi = 0;
  int index = 0;
  for (const Segment& s : image.segments) {
    const std::uint64_t lo = s.vaddr, hi = std::uint64_t{s.vaddr} + s.memsz;
    if (lo < stack_hi && hi > stack_lo) throw LoadError("segment " + std::to_string(index) + " overlaps the stack");
    std::uint8_t flags = kRead;
    if (s.writable) flags |= kWrite;
    if (s.executable) {
      flags |= kExec;
      clo = std::min(clo, lo);
      chi = std::max(chi, hi);
    }
    if (!mem.add_region(lo, hi, flags, "segment " + std::to_string(index)))
      throw LoadError("cannot map segment " + std::to_string(index));
    std::memcpy(mem.host(s.vaddr), image.file.data() + s.offset, s.filesz);
    ++index;
  }
  if (!mem.add_region(stack_lo, stack_hi, kRead | kWrite, "stack")) throw LoadError("cannot map the stack");
  // Code runs on whole pages, like the rest of memory.
  code_lo = static_cast<std::uint32_t>(clo & ~(Memory::kPageSize - 1));
  code_hi = (chi + Memory::kPageSize - 1) & ~(Memory::kPageSize - 1);

  cpu.pc = image.entry;
  cpu.r[1] = stack_hi - kStackRoom;
}

}  // namespace ppcsim
