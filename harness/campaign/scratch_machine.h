// A second machine beside a worker's golden one, set to the golden state
// before each injection, so that an injected run needs neither a process of
// its own nor the program's start-up. Only the pages either machine wrote
// since the last time are copied again (found by write_tracker.h, which
// this object starts and owns for the process), the registers and the
// system calls' state are assigned, and the scratch machine keeps its own
// decoded and translated code from one injection to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "elf_image.hpp"
#include "interpreter.hpp"
#include "machine.hpp"

namespace campaign {

class ScratchMachine {
 public:
  // `golden`, as loaded (it has not run yet), must outlive this object and
  // must run only under the process's write tracker, which this object
  // starts.
  ScratchMachine(const ppcsim::ElfImage& image, ppcsim::Machine& golden);
  ~ScratchMachine();
  ScratchMachine(const ScratchMachine&) = delete;
  ScratchMachine& operator=(const ScratchMachine&) = delete;

  // The scratch machine equal to the golden one as it is now: registers,
  // memory, heap, system calls and the instruction count. Throws
  // std::runtime_error when the golden machine holds a host file.
  void take_golden_state();

  ppcsim::Machine& machine() { return *scratch_; }
  ppcsim::Runner& runner() { return *runner_; }
  // Guest pages (page-aligned guest addresses) the scratch machine has
  // written since take_golden_state(), in address order.
  std::vector<std::uint32_t> written() const;
  // One guest page of the scratch machine set to `content` (4096 bytes).
  void set_page(std::uint32_t page, const std::uint8_t* content);
  // The code bytes [address, address + size) of the scratch machine as the
  // golden machine has them (an injection changed code that is not
  // writable, so the write tracker does not see it).
  void restore_code(std::uint32_t address, unsigned size);

 private:
  using Ranges = std::vector<std::pair<std::uint8_t*, std::uint8_t*>>;
  Ranges tracked_ranges();
  // A fresh scratch machine with the golden one's regions and, with
  // copy_memory, the content of all its writable memory; the tracker
  // started anew over both.
  void rebuild(bool copy_memory);

  const ppcsim::ElfImage& image_;
  ppcsim::Machine& golden_;
  std::unique_ptr<ppcsim::Machine> scratch_;
  std::unique_ptr<ppcsim::Runner> runner_;
  Ranges tracked_;
};

}  // namespace campaign
