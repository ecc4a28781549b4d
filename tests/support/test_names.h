// Names for the cases of parameterised tests. CTest registers every case
// under the name GoogleTest prints, so it must come from the case itself
// (never from the parameter's bytes) to be the same on every build and
// selectable with `ctest -R`.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace suite_test {

// A valid GoogleTest name for `text`: letters and digits kept, every run of
// other characters one '_', none at either end ("rlwinm 2,22,29" gives
// "rlwinm_2_22_29").
inline std::string test_name(std::string_view text) {
  std::string name;
  bool gap = false;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      if (gap && !name.empty()) name += '_';
      name += static_cast<char>(c);
      gap = false;
    } else {
      gap = true;
    }
  }
  return name.empty() ? "unnamed" : name;
}

// For INSTANTIATE_TEST_SUITE_P: each case is named after its `name` member.
struct CaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return test_name(info.param.name);
  }
};

}  // namespace suite_test
