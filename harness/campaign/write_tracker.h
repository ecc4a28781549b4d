// Which host pages of some memory ranges have been written since they were
// last protected: the ranges are made read-only, and the first write to a
// page faults into a handler that notes the page and makes it writable
// again. Any writer is seen (interpreter, translated code, injections), at
// the cost of one fault per page and round. Writes by the kernel on the
// process's behalf (a read() into guest memory) would fail instead of
// faulting, so it is used only while the guest makes no such calls.
//
// One tracker per process (the fault handler is process-wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace campaign {

class WriteTracker {
 public:
  // Tracks [lo, hi) host ranges, page-aligned; installs the handler. Nothing
  // is protected until protect_all().
  static WriteTracker& start(std::vector<std::pair<std::uint8_t*, std::uint8_t*>> ranges);
  // The tracker of this process, or nullptr.
  static WriteTracker* current();

  // Every page read-only; the set of written pages empty.
  void protect_all();
  // The pages written since they were protected (page-aligned host
  // addresses, in address order); they are read-only again afterwards.
  std::vector<std::uint8_t*> take_written();
  // Pages written so far, without changing anything.
  std::vector<std::uint8_t*> written() const;
  // Everything writable again and the handler removed.
  void stop();

  static constexpr std::size_t kPage = 4096;

 private:
  WriteTracker() = default;
};

}  // namespace campaign
