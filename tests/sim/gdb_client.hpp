// A ppcsim waiting for a debugger, and a minimal client of the remote
// protocol that talks to it packet by packet, for the GDB stub's tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace simtest {

// ppcsim PROGRAM --gdb WHERE ARGS..., started in a temporary directory;
// endpoint() is where it said it listens ("127.0.0.1:PORT" or "unix:PATH").
class DebuggedSim {
 public:
  DebuggedSim(const std::string& where, const std::vector<std::string>& args);
  const std::string& endpoint() const { return endpoint_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Waits for ppcsim to end: its exit status (or -1), and stdout.
  int finish(std::string* out = nullptr);

 private:
  harness::TempDir dir_{"ppcsim-gdb"};
  std::optional<harness::ChildProcess> child_;
  std::string endpoint_;
};

// One connection, acknowledging every reply.
class GdbClient {
 public:
  explicit GdbClient(const std::string& endpoint);  // "127.0.0.1:PORT" or "unix:PATH"
  ~GdbClient();
  bool connected() const { return fd_ >= 0; }
  void hang_up();
  // Sends bytes as they are; the next reply's payload ("" on a timeout or
  // when the connection closed, with closed() then true).
  std::string raw(const std::string& bytes);
  std::string request(const std::string& payload);  // framed
  // Sends without waiting (a continue to interrupt later); reply() reads.
  void send_bytes(const std::string& bytes);
  std::string reply();
  bool closed() const { return closed_; }
  // The acknowledgement byte ('+' or '-') that came before the last reply.
  char last_ack() const { return ack_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  char ack_ = 0;
  std::string pending_;
};

}  // namespace simtest
