// Where the GDB stub listens: a TCP port on 127.0.0.1 only, or a unix
// socket, for one debugger connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gdb_stub.hpp"

namespace ppcsim::gdb {

// "PORT" (0 to 65535; 0 picks a free one) or "unix:PATH" (a path that does
// not exist yet). Throws UsageError naming the value.
struct Endpoint {
  bool unix_socket = false;
  int port = 0;
  std::string path;
};
Endpoint parse_endpoint(const std::string& text);

// Listens, calls `listening` with where (e.g. "127.0.0.1:40123"), and
// waits for one connection. Throws UsageError when it cannot listen. The
// socket file of a unix endpoint is removed when the connection closes.
std::unique_ptr<Connection> accept_one(const Endpoint& where, const std::function<void(const std::string&)>& listening);

// A whole run under a debugger: waits for it on `where` (saying so on
// stderr), serves it, and then finishes the run if it detached; a kill or
// a lost connection ends the run as killed.
RunResult run_under_gdb(Machine& m, std::uint64_t max_insns, bool translate, bool count_mnemonics,
                        const Endpoint& where);

}  // namespace ppcsim::gdb
