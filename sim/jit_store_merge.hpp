// Consecutive byte and halfword stores that together put one register's
// bytes at consecutive addresses (what a compiler makes of `p[0] = x;
// p[1] = x >> 8; ...` for a big-endian target) become one host store.
//
// Exact by construction: the merged store is the first store's access, so a
// fault anywhere in its bytes (the host store writes nothing then) takes
// that store's exact path, which makes only the first store and leaves the
// block at the second; the others run from there one by one. The shifted
// copies are still written by their own instructions.
#pragma once

#include "jit_block.hpp"

namespace ppcsim::jit {

struct MergedStore {
  int stores = 0;         // the block's instructions from the current one that it makes (< 2: no merge)
  unsigned bytes = 0;     // 2 or 4
  unsigned source = 0;    // the guest register whose value they are (as it is at the current instruction)
  bool reversed = false;  // in big-endian order (else the host's little-endian order)
};

// The stores from the current instruction (a D-form stb or sth) that one
// host store of `source` can make, or stores = 0.
MergedStore merged_store(const Block& b);

}  // namespace ppcsim::jit
