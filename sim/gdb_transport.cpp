/*
 * Gets the debugger's connection and runs the guest under it. An endpoint text is parsed into a
 * TCP port or a Unix socket path, one peer is accepted there, and the packet session runs on that
 * stream until it ends. What happens to the guest afterwards depends on how the session ended.
 * Setup errors are thrown as usage errors; once connected, a lost peer shows as false from read or
 * write.
 */
#include "gdb_transport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "globals.hpp"
#include "numbers.hpp"

namespace ppcsim::gdb {
namespace {

class SocketConnection final : public Connection {
 public:
  SocketConnection(int fd, std::string unlink_path) : fd_(fd), unlink_(std::move(unlink_path)) {}
  ~SocketConnection() override {
    close(fd_);
    if (!unlink_.empty()) ::unlink(unlink_.c_str());
  }

  bool read(char* buf, std::size_t cap, std::size_t& got, int timeout_ms) override {
    got = 0;
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout_ms);
    while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    // A timeout is not a loss: the result is true with got still 0.
    if (r == 0) return true;
    ssize_t n;
    do n = ::recv(fd_, buf, cap, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    got = static_cast<std::size_t>(n);
    return true;
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return where SIGPIPE would by default end the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  std::string unlink_;
};

// Built by appending: GCC 12 warns falsely (-Wrestrict) about inlined
// concatenations of temporaries.
[[noreturn]] void refuse(const std::string& what, const std::string& value) {
  std::string s = "--gdb ";
  s += what;
  s += ": ";
  s += value;
  throw UsageError(s);
}

std::string failed(const char* what) {
  std::string s = what;
  s += " (";
  s += std::strerror(errno);
  s += ")";
  return s;
}

// Closes the listening socket on every way out of accept_one, the throws of refuse included.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

Endpoint parse_endpoint(const std::string& text) {
  Endpoint e;
  if (text.starts_with("unix:")) {
    e.unix_socket = true;
    e.path = text.substr(5);
    // The >= leaves room for the terminating zero that accept_one copies with the path.
    if (e.path.empty() || e.path.size() >= sizeof(sockaddr_un{}.sun_path))
      refuse("needs a socket path of 1 to 107 bytes", text);
    return e;
  }
  const auto port = parse_unsigned(text);
  if (!port || *port > 65535) refuse("needs a TCP port (0 to 65535) or unix:PATH", text);
  e.port = static_cast<int>(*port);
  return e;
}

std::unique_ptr<Connection> accept_one(const Endpoint& where,
                                       const std::function<void(const std::string&)>& listening) {
  Fd server;
  std::string shown;
  if (where.unix_socket) {
    server.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, where.path.c_str(), where.path.size() + 1);
    // bind refuses a path that exists: nothing of the user's is replaced.
    if (server.fd < 0 || bind(server.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      refuse(failed("cannot listen"), "unix:" + where.path);
    shown = "unix:" + where.path;
  } else {
    server.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Lets a TCP port be bound again while old connections on it are in TIME_WAIT.
    if (server.fd >= 0) setsockopt(server.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(where.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    if (server.fd < 0 || bind(server.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      refuse(failed("cannot listen"), std::to_string(where.port));
    // Port 0 has the kernel choose one; this reads back which.
    socklen_t len = sizeof addr;
    getsockname(server.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    shown = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  }
  // Set only after bind has succeeded, so a path that existed before is never removed.
  const std::string unlink_path = where.unix_socket ? where.path : std::string();
  if (listen(server.fd, 1) != 0) {
    if (!unlink_path.empty()) ::unlink(unlink_path.c_str());
    refuse(failed("cannot listen"), shown);
  }
  // Called after listen, so a debugger started on this message can already connect.
  listening(shown);
  int fd;
  do fd = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (!unlink_path.empty()) ::unlink(unlink_path.c_str());
    refuse(failed("cannot accept"), shown);
  }
  if (!where.unix_socket) {
    const int on = 1;
    // Requests and replies are small; without this they could be held back until earlier data is
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return std::make_unique<SocketConnection>(fd, unlink_path);
}

RunResult run_under_gdb(Machine& m, std::uint64_t max_insns, bool translate, bool count_mnemonics,
                        const Endpoint& where) {
  Runner runner(m, translate, count_mnemonics);
  auto conn =
      accept_one(where, [](const std::string& at) { std::cerr << "ppcsim: waiting for gdb on " << at << std::endl; });
  const SessionEnd end = serve(m, runner, *conn, max_insns);
  // Closed now, so a detached guest runs on without holding the socket or its path.
  conn.reset();
  if (end == SessionEnd::Detached) {
    runner.run(max_insns - std::min(max_insns, runner.executed()));
  } else if (end != SessionEnd::Ended && (m.stop.kind == StopKind::None || m.stop.kind == StopKind::InsnLimit)) {
    // After a kill or a lost connection, a guest that was merely paused is marked Killed, while a
    // fault it had stopped at stays as the result.
    m.stop = Stop{};
    m.stop.kind = StopKind::Killed;
    m.stop.pc = m.cpu.pc;
  }
  return RunResult{runner.executed(), runner.counts()};
}

}  // namespace ppcsim::gdb
