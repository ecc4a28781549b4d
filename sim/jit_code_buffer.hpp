// Memory for translated code that is never writable and executable at once:
// one memory object mapped twice, a writable view the emitter fills and an
// executable view the host runs. Both views have the same layout, so a
// location is an offset from either base.
//
// The memory object is shared, so after fork() parent and child would
// write each other's code; a child that goes on translating first takes its
// own copy (own_code_after_fork).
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

  // Puts a private copy of the code behind both views, at the same
  // addresses; false when the host refuses (the views are then unchanged).
  bool own_copy();

 private:
  std::size_t bytes_;
  int fd_ = -1;
  std::uint8_t* write_ = nullptr;
  const std::uint8_t* exec_ = nullptr;
};

// In a child of fork(): every code buffer of the process takes its own copy
// (CodeBuffer::own_copy), so the child's translations and chainings never
// reach the parent's code. False if one could not.
bool own_code_after_fork();

}  // namespace ppcsim::jit
