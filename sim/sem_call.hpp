// Every instruction's handler as a plain function of (machine, record, pc),
// generated from the table: for the translator's handler calls and for
// running one instruction alone. The interpreter dispatches to the same
// handlers through its own labels.
#pragma once

#include <type_traits>
#include <utility>

#include "sem_branch.hpp"
#include "sem_condition.hpp"
#include "sem_float.hpp"
#include "sem_integer.hpp"
#include "sem_loadstore.hpp"
#include "sem_rotate.hpp"
#include "sem_system.hpp"

namespace ppcsim::sem {

// A handler that returns the next pc (a branch); the others go on to the
// next word or stop the run.
template <class R>
inline constexpr bool kSetsPc = !std::is_void_v<R> && !std::is_same_v<R, bool>;

// Call<id>::run<V> is the handler of table row id; a row's flow column says
// Jump exactly when its handler sets the pc.
template <InsnId Id>
struct Call;
#define INSN(id, mn, po, xo, form, fn, reads, writes, flow, jit)                                         \
  template <>                                                                                            \
  struct Call<ppcsim::id> {                                                                              \
    template <int V>                                                                                     \
    static auto run(Machine& m, const Insn& i, std::uint32_t pc) {                                       \
      return fn<V>(m, i, pc);                                                                            \
    }                                                                                                    \
  };                                                                                                     \
  static_assert((Flow::flow == Flow::Jump) ==                                                            \
                    kSetsPc<decltype(fn<0>(std::declval<Machine&>(), std::declval<const Insn&>(), 0u))>, \
                "the flow column of " #id " disagrees with its handler");
#include "insn_table.def"
#undef INSN

// Where one instruction leaves the machine: go on at next, or stopped
// (m.stop says why).
struct Step {
  bool go_on;
  std::uint32_t next;
};

template <InsnId Id, int V>
Step step(Machine& m, const Insn& i, std::uint32_t pc) {
  using R = decltype(Call<Id>::template run<V>(m, i, pc));
  if constexpr (std::is_void_v<R>) {
    Call<Id>::template run<V>(m, i, pc);
    return {true, pc + 4};
  } else if constexpr (std::is_same_v<R, bool>) {
    return {Call<Id>::template run<V>(m, i, pc), pc + 4};
  } else if constexpr (std::is_same_v<R, Relative>) {
    const bool taken = Call<Id>::template run<V>(m, i, pc).taken;
    return {true, taken ? relative_target(pc, i) : pc + 4};
  } else {
    return {true, Call<Id>::template run<V>(m, i, pc)};
  }
}

}  // namespace ppcsim::sem
