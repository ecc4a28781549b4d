#include "syscalls.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "machine.hpp"

namespace ppcsim {
namespace {

// newlib's errno values agree with Linux up to ERANGE (34); past it they
// differ. A host error with no newlib counterpart becomes EIO.
std::uint32_t newlib_errno(int host) {
  if (host > 0 && host <= ERANGE) return static_cast<std::uint32_t>(host);
  switch (host) {
    case EDEADLK:
      return 45;
    case ENOLCK:
      return 46;
    case ENOSYS:
      return 88;
    case ENOTEMPTY:
      return 90;
    case ENAMETOOLONG:
      return 91;
    case ELOOP:
      return 92;
    case EOPNOTSUPP:
      return 95;
    case EDQUOT:
      return 132;
    case ESTALE:
      return 133;
    case EILSEQ:
      return 138;
    case EOVERFLOW:
      return 139;
    case ECANCELED:
      return 140;
    default:
      return EIO;
  }
}

// newlib's open flags (sys/_default_fcntl.h) as the host's; -1 for a bit
// ppcsim does not know. O_CLOEXEC is accepted and implied anyway.
int host_open_flags(std::uint32_t f) {
  static constexpr struct {
    std::uint32_t newlib;
    int host;
  } kFlags[] = {{0x8, O_APPEND},        {0x200, O_CREAT},       {0x400, O_TRUNC},   {0x800, O_EXCL},
                {0x2000, O_SYNC},       {0x4000, O_NONBLOCK},   {0x8000, O_NOCTTY}, {0x40000, 0},
                {0x100000, O_NOFOLLOW}, {0x200000, O_DIRECTORY}};
  const std::uint32_t mode = f & 3;
  if (mode == 3) return -1;
  int host = mode == 0 ? O_RDONLY : mode == 1 ? O_WRONLY : O_RDWR;
  std::uint32_t rest = f & ~3u;
  for (const auto& k : kFlags)
    if (rest & k.newlib) {
      host |= k.host;
      rest &= ~k.newlib;
    }
  return rest ? -1 : host;
}

// One read or write moves at most this much; the guest sees a short count.
constexpr std::uint32_t kChunk = 1u << 20;
constexpr std::size_t kMaxPath = 4096;

// The NUL-terminated guest string at `a`: 0, or minus EFAULT/ENAMETOOLONG.
std::int64_t guest_string(const Machine& m, std::uint32_t a, std::string& out) {
  out.clear();
  for (std::size_t k = 0; k < kMaxPath; ++k) {
    std::uint8_t c;
    if (m.mem.read_bytes(static_cast<std::uint32_t>(a + k), 1, &c) != Access::Ok) return -EFAULT;
    if (c == 0) return 0;
    out.push_back(static_cast<char>(c));
  }
  return -ENAMETOOLONG;
}

void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k, v >>= 8) p[k] = static_cast<std::uint8_t>(v);
}

// newlib's struct timeval on this target: a 64-bit tv_sec, a 32-bit tv_usec,
// 4 bytes of padding.
constexpr std::uint32_t kTimevalSize = 16;
void put_timeval(std::uint8_t* p, std::uint64_t usec) {
  std::memset(p, 0, kTimevalSize);
  put_be(p, usec / 1'000'000, 8);
  put_be(p + 8, usec % 1'000'000, 4);
}
std::uint64_t micros(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
}

}  // namespace

SystemCalls::SystemCalls(const SyscallOptions& options) : real_time_(options.real_time) {
  if (!options.fs_root.empty()) {
    root_ = ::open(options.fs_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0)
      throw LoadError("cannot open the --fs-root directory (" + std::string(std::strerror(errno)) +
                      "): " + options.fs_root);
  }
  for (int s = 0; s < 3; ++s) files_.push_back(File{s, s});
}

SystemCalls::~SystemCalls() {
  for (const File& f : files_)
    if (f.host >= 0 && f.stream < 0) ::close(f.host);
  if (root_ >= 0) ::close(root_);
}

void SystemCalls::serve(Machine& m, std::uint64_t executed) {
  const std::uint32_t* r = m.cpu.r;
  Result v = -ENOSYS;
  ++served_;
  switch (r[0]) {
    case kSysRead:
      v = read(m, r[3], r[4], r[5]);
      break;
    case kSysWrite:
      v = write(m, r[3], r[4], r[5]);
      break;
    case kSysOpen:
      v = open(m, r[3], r[4], r[5]);
      break;
    case kSysClose:
      v = close(r[3]);
      break;
    case kSysBrk:
      v = brk(m, r[3]);
      break;
    case kSysAccess:
      v = access(m, r[3], r[4]);
      break;
    case kSysDup:
      v = dup(r[3]);
      break;
    case kSysGettimeofday:
      v = gettimeofday(m, r[3], r[4], executed);
      break;
    case kSysGetrusage:
      v = getrusage(m, r[4], executed);
      break;
    case kSysLseek:
      v = lseek(r[3], static_cast<std::int32_t>(r[4]), r[5]);
      break;
  }
  const bool failed = v < 0;
  m.cpu.r[3] = failed ? newlib_errno(static_cast<int>(-v)) : static_cast<std::uint32_t>(v);
  m.cpu.cr[0] = static_cast<std::uint8_t>((m.cpu.cr[0] & ~1u) | (failed ? 1u : 0u));
}

SystemCalls::File* SystemCalls::file(std::uint32_t fd) {
  return fd < files_.size() && files_[fd].host >= 0 ? &files_[fd] : nullptr;
}

// The lowest free descriptor, as POSIX gives it.
SystemCalls::Result SystemCalls::add_file(File f) {
  std::size_t fd = 0;
  while (fd < files_.size() && files_[fd].host >= 0) ++fd;
  if (fd >= kMaxFiles) {
    if (f.stream < 0) ::close(f.host);
    return -EMFILE;
  }
  if (fd == files_.size()) files_.emplace_back();
  files_[fd] = f;
  return static_cast<Result>(fd);
}

SystemCalls::Result SystemCalls::read(Machine& m, std::uint32_t fd, std::uint32_t buf, std::uint32_t count) {
  File* f = file(fd);
  if (!f) return -EBADF;
  count = std::min(count, kChunk);
  if (m.mem.check(buf, count, true) != Access::Ok) return -EFAULT;
  std::vector<std::uint8_t> bytes(count);
  ssize_t got;
  do got = ::read(f->host, bytes.data(), count);
  while (got < 0 && errno == EINTR);
  if (got < 0) return -errno;
  m.mem.write_bytes(buf, static_cast<std::uint64_t>(got), bytes.data());  // tells the code caches
  return got;
}

SystemCalls::Result SystemCalls::write(Machine& m, std::uint32_t fd, std::uint32_t buf, std::uint32_t count) {
  File* f = file(fd);
  if (!f) return -EBADF;
  if (m.mem.check(buf, count, false) != Access::Ok) return -EFAULT;
  if (f->stream == 1 && count) wrote_stdout_ = true;
  std::uint32_t done = 0;
  // Through a copy: the kernel cannot open a page that guarding closed
  // (Memory::guard_host_pages), it would only refuse it.
  std::vector<std::uint8_t> bytes;
  while (done < count) {
    bytes.resize(std::min(count - done, kChunk));
    m.mem.read_bytes(buf + done, bytes.size(), bytes.data());
    const ssize_t n = ::write(f->host, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done ? Result{done} : -errno;
    done += static_cast<std::uint32_t>(n);
  }
  return done;
}

// Guest paths name files beneath the root only: the root is the guest's
// "/", so an absolute path starts there; ".." that climbs out, symbolic
// links that point out (absolute ones included) and /proc's magic links are
// refused by the kernel (openat2), whatever the directories hold.
SystemCalls::Result SystemCalls::open_beneath(Machine& m, std::uint32_t path, int host_flags, std::uint32_t mode) {
  std::string name;
  if (const Result e = guest_string(m, path, name); e < 0) return e;
  if (root_ < 0) return -ENOENT;
  const std::size_t first = name.find_first_not_of('/');
  if (first == std::string::npos) {
    if (name.empty()) return -ENOENT;
    name = ".";  // "/" is the root itself
  } else {
    name.erase(0, first);
  }
  open_how how{};
  // openat2 refuses O_PATH with anything but a few flags, O_NOCTTY included.
  how.flags = static_cast<std::uint64_t>(host_flags | O_CLOEXEC | ((host_flags & O_PATH) ? 0 : O_NOCTTY));
  how.mode = (host_flags & O_CREAT) ? (mode & 0777) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, root_, name.c_str(), &how, sizeof how);
  if (fd >= 0) return fd;
  // Leaving the root (EXDEV), or a kernel without openat2: not permitted.
  return errno == EXDEV || errno == ENOSYS ? -EACCES : -errno;
}

SystemCalls::Result SystemCalls::open(Machine& m, std::uint32_t path, std::uint32_t flags, std::uint32_t mode) {
  const int host_flags = host_open_flags(flags);
  if (host_flags < 0) return -EINVAL;
  const Result fd = open_beneath(m, path, host_flags, mode);
  if (fd < 0) return fd;
  return add_file(File{static_cast<int>(fd), -1});
}

bool SystemCalls::take_state(const SystemCalls& other) {
  const auto own_file = [](const File& f) { return f.stream < 0 && f.host >= 0; };
  if (std::any_of(files_.begin(), files_.end(), own_file) ||
      std::any_of(other.files_.begin(), other.files_.end(), own_file))
    return false;
  files_ = other.files_;
  wrote_stdout_ = other.wrote_stdout_;
  served_ = other.served_;
  return true;
}

SystemCalls::Result SystemCalls::close(std::uint32_t fd) {
  File* f = file(fd);
  if (!f) return -EBADF;
  // The standard streams stay open on the host: ppcsim still reports there.
  if (f->stream < 0) ::close(f->host);
  *f = File{};
  return 0;
}

SystemCalls::Result SystemCalls::access(Machine& m, std::uint32_t path, std::uint32_t mode) {
  if (mode & ~7u) return -EINVAL;  // F_OK 0, X_OK 1, W_OK 2, R_OK 4 as on the host
  const Result fd = open_beneath(m, path, O_PATH, 0);
  if (fd < 0) return fd;
  const long r = ::syscall(SYS_faccessat2, static_cast<int>(fd), "", static_cast<int>(mode), AT_EMPTY_PATH);
  const int error = errno;
  ::close(static_cast<int>(fd));
  return r == 0 ? 0 : -error;
}

SystemCalls::Result SystemCalls::dup(std::uint32_t fd) {
  File* f = file(fd);
  if (!f) return -EBADF;
  File copy = *f;
  if (copy.stream < 0) {
    copy.host = ::fcntl(f->host, F_DUPFD_CLOEXEC, 0);
    if (copy.host < 0) return -errno;
  }
  return add_file(copy);
}

// The heap is one region from the end of the highest segment; the break
// moves within [heap.lo, heap.limit] and memory past it is not mapped.
SystemCalls::Result SystemCalls::brk(Machine& m, std::uint32_t end) {
  Heap& h = m.heap;
  if (end < h.lo) return -EINVAL;
  if (end > h.limit) return -ENOMEM;
  if (end > h.lo && h.region < 0) {
    if (!m.mem.add_region(h.lo, end, kRead | kWrite, "heap")) return -ENOMEM;
    h.region = static_cast<int>(m.mem.regions().size() - 1);
  } else if (h.region >= 0 &&
             !m.mem.set_region_end(static_cast<std::size_t>(h.region), std::max<std::uint64_t>(end, h.lo))) {
    return -ENOMEM;
  }
  h.end = end;
  return 0;
}

SystemCalls::Result SystemCalls::gettimeofday(Machine& m, std::uint32_t tv, std::uint32_t tz, std::uint64_t executed) {
  std::uint64_t usec = executed / kInstructionsPerMicrosecond;
  if (real_time_) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    usec = micros(now);
  }
  if (tv) {
    std::uint8_t b[kTimevalSize];
    put_timeval(b, usec);
    if (m.mem.write_bytes(tv, sizeof b, b) != Access::Ok) return -EFAULT;
  }
  if (tz) {  // struct timezone: minutes west and DST flag, both 0 (UTC)
    const std::uint8_t zero[8] = {};
    if (m.mem.write_bytes(tz, sizeof zero, zero) != Access::Ok) return -EFAULT;
  }
  return 0;
}

// newlib's struct rusage holds only ru_utime and ru_stime.
SystemCalls::Result SystemCalls::getrusage(Machine& m, std::uint32_t usage, std::uint64_t executed) {
  std::uint64_t user = executed / kInstructionsPerMicrosecond, system = 0;
  if (real_time_) {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    user = micros(ru.ru_utime);
    system = micros(ru.ru_stime);
  }
  std::uint8_t b[2 * kTimevalSize];
  put_timeval(b, user);
  put_timeval(b + kTimevalSize, system);
  return m.mem.write_bytes(usage, sizeof b, b) == Access::Ok ? 0 : -EFAULT;
}

// newlib's off_t is 32 bits here. The standard streams do not seek: a
// guest must not move ppcsim's own output around.
SystemCalls::Result SystemCalls::lseek(std::uint32_t fd, std::int32_t offset, std::uint32_t whence) {
  File* f = file(fd);
  if (!f) return -EBADF;
  if (f->stream >= 0) return -ESPIPE;
  if (whence > SEEK_END) return -EINVAL;
  off_t base = 0;
  if (whence == SEEK_CUR) base = ::lseek(f->host, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st {};
    base = ::fstat(f->host, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return -errno;
  const std::int64_t target = std::int64_t{base} + offset;
  if (target < 0) return -EINVAL;
  if (target > INT32_MAX) return -EOVERFLOW;
  if (::lseek(f->host, target, SEEK_SET) < 0) return -errno;
  return target;
}

}  // namespace ppcsim
