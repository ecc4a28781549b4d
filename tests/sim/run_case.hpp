// One case of a table of whole-program cases: when the engines differ (run_image
// throws), that case fails alone and the loop goes on to the next.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "test_machine.hpp"

namespace simtest {

// run_image with its throw reported as this case's failure, and then no outcome.
inline std::optional<Outcome> run_image_case(const std::vector<std::uint8_t>& file,
                                             const std::function<void(ppcsim::Cpu&)>& setup, std::uint64_t max_insns) {
  try {
    return run_image(file, setup, max_insns);
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what();
    return std::nullopt;
  }
}

}  // namespace simtest
