// The dispatch loop that counts instructions per row (--stats).
#include "interpreter_loop.hpp"

namespace ppcsim {

template std::int64_t interp::interpret<true>(Machine&, interp::CodeCache&, std::int64_t, std::uint64_t*);

}  // namespace ppcsim
