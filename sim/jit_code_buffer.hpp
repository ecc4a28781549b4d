// Memory for translated code that is never writable and executable at once:
// one memory object mapped twice, a writable view the emitter fills and an
// executable view the host runs. Both views have the same layout, so a
// location is an offset from either base.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ppcsim::jit {

class CodeBuffer {
 public:
  explicit CodeBuffer(std::size_t bytes);
  ~CodeBuffer();
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;

  // False when the host refuses the memory object or either mapping.
  bool usable() const { return exec_ != nullptr; }
  std::size_t size() const { return bytes_; }
  std::uint8_t* writable() const { return write_; }
  const std::uint8_t* executable() const { return exec_; }

  // The writable byte behind an executable address.
  std::uint8_t* writable_at(const void* exec_address) const {
    return write_ + (static_cast<const std::uint8_t*>(exec_address) - exec_);
  }
  const std::uint8_t* executable_at(const void* write_address) const {
    return exec_ + (static_cast<const std::uint8_t*>(write_address) - write_);
  }

 private:
  std::size_t bytes_;
  std::uint8_t* write_ = nullptr;
  const std::uint8_t* exec_ = nullptr;
};

}  // namespace ppcsim::jit
