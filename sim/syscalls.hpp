// The system calls of libgloss's PowerPC simulator support (simulator.S,
// sim-getrusage.S): what a newlib program may ask of ppcsim, and what it is
// granted: its three standard streams, files under one host directory when
// one is given, a bounded heap, and a virtual clock unless the real one is
// asked for.
//
// Calling convention: r0 holds the number, r3.. the arguments; the result
// comes back in r3 with CR0[SO] clear, or newlib's errno value in r3 with
// CR0[SO] set (libgloss then stores it in errno and returns -1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ppcsim {

class Machine;

// libgloss's numbers: those of the old Unix system calls, not Linux's
// throughout (brk 17, gettimeofday 116, getrusage 117, lseek 199).
enum SyscallNumber : std::uint32_t {
  kSysExit = 1,
  kSysRead = 3,
  kSysWrite = 4,
  kSysOpen = 5,
  kSysClose = 6,
  kSysBrk = 17,
  kSysAccess = 33,
  kSysDup = 41,
  kSysGettimeofday = 116,
  kSysGetrusage = 117,
  kSysLseek = 199,
};

// The calls served besides exit; any other number is an unknown-syscall fault.
constexpr bool is_served_syscall(std::uint32_t n) {
  return n == kSysRead || n == kSysWrite || n == kSysOpen || n == kSysClose || n == kSysBrk || n == kSysAccess ||
         n == kSysDup || n == kSysGettimeofday || n == kSysGetrusage || n == kSysLseek;
}

// The virtual clock: 1000 instructions make one microsecond (a machine
// completing one instruction per nanosecond), counted from the epoch.
inline constexpr std::uint64_t kInstructionsPerMicrosecond = 1000;

struct SyscallOptions {
  std::string fs_root;     // empty: open and access fail with ENOENT
  bool real_time = false;  // host clocks instead of the virtual clock
};

class SystemCalls {
 public:
  // Opens fs_root (throws LoadError if it is no directory).
  explicit SystemCalls(const SyscallOptions& options);
  ~SystemCalls();
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;

  // Serves the call in r0 (one of is_served_syscall); `executed` is the
  // number of instructions completed so far, the sc included.
  void serve(Machine& m, std::uint64_t executed);

  // Whether the guest has written anything to its standard output.
  bool wrote_stdout() const { return wrote_stdout_; }
  // Calls served so far: two runs that served none since they were alike
  // still have the same files and heap.
  std::uint64_t served() const { return served_; }
  // Takes the state of `other`, made with the same options (a campaign sets
  // a scratch machine to the golden one's state). False, changing nothing,
  // when either holds a host file of its own: its offset cannot be copied.
  bool take_state(const SystemCalls& other);

  // At most this many files are open at once (the three streams included).
  static constexpr std::size_t kMaxFiles = 64;

 private:
  struct File {
    int host = -1;
    int stream = -1;  // 0, 1, 2 for the standard streams (not owned), else -1
  };
  using Result = std::int64_t;  // >= 0 a value, < 0 minus a host errno

  Result read(Machine& m, std::uint32_t fd, std::uint32_t buf, std::uint32_t count);
  Result write(Machine& m, std::uint32_t fd, std::uint32_t buf, std::uint32_t count);
  Result open(Machine& m, std::uint32_t path, std::uint32_t flags, std::uint32_t mode);
  Result close(std::uint32_t fd);
  Result brk(Machine& m, std::uint32_t end);
  Result access(Machine& m, std::uint32_t path, std::uint32_t mode);
  Result dup(std::uint32_t fd);
  Result gettimeofday(Machine& m, std::uint32_t tv, std::uint32_t tz, std::uint64_t executed);
  Result getrusage(Machine& m, std::uint32_t usage, std::uint64_t executed);
  Result lseek(std::uint32_t fd, std::int32_t offset, std::uint32_t whence);

  File* file(std::uint32_t fd);
  Result add_file(File f);
  Result open_beneath(Machine& m, std::uint32_t path, int host_flags, std::uint32_t mode);

  int root_ = -1;
  bool real_time_ = false;
  bool wrote_stdout_ = false;
  std::uint64_t served_ = 0;
  std::vector<File> files_;
};

}  // namespace ppcsim
