// One test sequence: the machine state it starts from and its assembly.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "record_layout.h"

namespace sim_diff {

struct MachineState {
  std::array<std::uint32_t, 32> gpr{};
  std::uint32_t cr = 0;
  std::uint32_t xer = 0;
  std::uint32_t lr = 0;
  std::uint32_t ctr = 0;
  std::array<std::uint8_t, kScratchSize> scratch{};
  std::array<std::uint64_t, 32> fpr{};
  std::uint32_t fpscr = 0;
};

struct Sequence {
  std::uint64_t seed = 0;
  std::uint64_t index = 0;
  MachineState initial;
  // Body lines: instructions and local labels. Labels end in ':'.
  std::vector<std::string> body;
  int undefined_slots_used = 0;
};

}  // namespace sim_diff
