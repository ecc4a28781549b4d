#include "gdb_client.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <thread>

#include "gdb_packet.hpp"

namespace simtest {

DebuggedSim::DebuggedSim(const std::string& where, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {PPCSIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--gdb");
  argv.push_back(where);
  std::string error;
  const auto err = dir_.path() / "err";
  auto started = harness::ChildProcess::start(argv, (dir_.path() / "out").string(), err.string(), error);
  if (!started) return;
  child_.emplace(std::move(*started));
  const std::string marker = "waiting for gdb on ";
  for (int k = 0; k < 1000 && endpoint_.empty(); ++k) {
    const std::string text = harness::read_file_text(err);
    if (const auto at = text.find(marker); at != std::string::npos && text.find('\n', at) != std::string::npos)
      endpoint_ = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int DebuggedSim::finish(std::string* out) {
  if (!child_) return -1;
  const auto status = child_->wait_until(harness::ChildProcess::Clock::now() + std::chrono::seconds(60));
  if (out) *out = harness::read_file_text(dir_.path() / "out");
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

GdbClient::GdbClient(const std::string& endpoint) {
  if (endpoint.starts_with("unix:")) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, endpoint.c_str() + 5, sizeof a.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_ = (close(fd_), -1);
  } else {
    const auto colon = endpoint.rfind(':');
    if (colon == std::string::npos) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1))));
    inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &a.sin_addr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_ = (close(fd_), -1);
  }
}

GdbClient::~GdbClient() { hang_up(); }

void GdbClient::hang_up() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void GdbClient::send_bytes(const std::string& bytes) {
  if (fd_ < 0 || send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    closed_ = true;
}

std::string GdbClient::raw(const std::string& bytes) {
  send_bytes(bytes);
  return closed_ ? "" : reply();
}

std::string GdbClient::request(const std::string& payload) { return raw(ppcsim::gdb::frame(payload)); }

std::string GdbClient::reply() {
  ppcsim::gdb::PacketParser parser;
  ack_ = 0;
  for (;;) {
    while (!pending_.empty()) {
      const char c = pending_.front();
      pending_.erase(0, 1);
      const auto e = parser.feed(c);
      if (e == ppcsim::gdb::PacketParser::Event::Ack) ack_ = '+';
      if (e == ppcsim::gdb::PacketParser::Event::Nack) {
        ack_ = '-';
        return "";
      }
      if (e == ppcsim::gdb::PacketParser::Event::Packet) {
        send(fd_, "+", 1, MSG_NOSIGNAL);
        return parser.payload();
      }
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return "";
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return "";
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace simtest
