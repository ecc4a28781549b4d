// Flat big-endian guest memory.
//
// The whole 32-bit guest address space is one host reservation, so a guest
// address is an offset from one base pointer; only the pages of the loaded
// segments and the stack are committed. Like a Linux loader, a region owns
// the 4 KiB pages it touches: the rest of a segment's first and last page is
// accessible (and zero). A table with one byte per page gives its rights;
// a page shared by regions of different rights, and every store into code,
// takes a slow path that checks the exact byte ranges. While translated code
// may run, the host's page protection gives every page the rights of its
// table entry (guard_host_pages), so translated code makes no check itself;
// only a page that holds code (decoded or translated) stays closed for the
// stores the fast path refuses into executable regions, and a page that
// faults again and again is opened and checked by translated code instead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_fault.hpp"

namespace ppcsim {

// Byte reversal of an integer (std::byteswap arrives only in C++23).
template <class T>
[[gnu::always_inline]] constexpr T byte_swap(T v) {
  if constexpr (sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
  else if constexpr (sizeof(T) == 4)
    return static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
  else
    return static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
}

enum class Access : std::uint8_t { Ok, Unmapped, ReadOnly };

enum RegionFlag : std::uint8_t { kRead = 1, kWrite = 2, kExec = 4 };
// In the rights table only: a page of writable executable regions, refused
// to the fast path's stores only so that stores into code are seen.
inline constexpr std::uint8_t kWriteUnlessCode = 8;
// In the rights table only: the fast path refuses accesses of a kind that
// some region of the page allows (writable code, a shared page).
inline constexpr std::uint8_t kPartlyAllowed = 16;

struct Region {
  std::uint64_t lo, hi;    // [lo, hi), as loaded
  std::uint64_t plo, phi;  // the same, widened to whole pages
  std::uint8_t flags;
  std::string name;  // "segment 1", "stack"
};

// Told about stores into executable regions, so decoded code never goes stale.
class CodeWatcher {
 public:
  virtual void code_written(std::uint32_t address, unsigned size) = 0;

 protected:
  ~CodeWatcher() = default;
};

// One store as a trace sees it.
struct WriteRecord {
  std::uint32_t address;
  std::uint32_t size;
};

class Memory {
 public:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::uint64_t kPageSize = std::uint64_t{1} << kPageBits;

  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Adds a region (zero-filled); false if the host cannot commit it.
  bool add_region(std::uint64_t lo, std::uint64_t hi, std::uint8_t flags, std::string name);
  // Moves the end of a region (hi >= its lo; the heap grows and shrinks
  // this way). Whole pages it gives up lose their rights and read as zero
  // when it grows again; false if the host cannot commit the growth.
  bool set_region_end(std::size_t index, std::uint64_t hi);
  const std::vector<Region>& regions() const { return regions_; }
  // The host backing of the 2 MiB frame at lo (a multiple of kFrameSize):
  // 4 KiB pages from now on (advice), or one huge page, which keeps the
  // frame's bytes: false (nothing changed) when the host refuses. Only for a
  // frame inside readable regions (its protection is set again from them).
  static constexpr std::uint64_t kFrameSize = std::uint64_t{2} << 20;
  void use_small_pages(std::uint64_t lo);
  bool use_huge_page(std::uint64_t lo);
  // Before any region covers the frame at lo: commits it as one huge page
  // (advice), of which the regions added later take their pages; the rest
  // stays inaccessible. For a large zero-filled segment tail (.bss), which
  // page by page would take a host fault per 4 KiB.
  void commit_frame(std::uint64_t lo);
  // The region an address belongs to: inside its exact range, or on one of
  // its pages that no other region shares.
  const Region* find(std::uint64_t address) const;
  void set_code_watcher(CodeWatcher* w) { watcher_ = w; }
  // While a log is set every store takes the slow path and is appended to
  // it (for traces); nullptr restores the fast path.
  void set_write_log(std::vector<WriteRecord>* log);

  // Host view of guest memory, for loading and for the fast accessors.
  std::uint8_t* host(std::uint32_t address) { return base_ + address; }

  // Host page protection from the rights table, for translated code: a page
  // is read-write, read-only or inaccessible to the host as load() and
  // store() would take it without their slow path, so a guest access that
  // needs the exact checks faults, and the handler sends it to `redirect`.
  // Host code that reaches a page so protected (a handler storing into code,
  // the loader, a debugger) opens it for itself; *reopened is then set, and
  // close_for_guest() must run before translated code does again. False when
  // the host refuses (nothing is guarded then).
  bool guard_host_pages(const FaultRedirect* redirect, std::uint8_t* reopened);
  void unguard_host_pages();
  void close_for_guest();
  // From the fault handler: opens the page of a host address inside the
  // reservation if guarding closed it; false if it was not that.
  bool open_for_host(std::uintptr_t host_address);
  // The host protection guarding gives the page of a host address inside the
  // reservation (read-write when not guarded).
  int guarded_protection(std::uintptr_t host_address) const;

  // The word at address is decoded or translated: from now on its page stays
  // closed to the host's writes while guarded (a page of writable code that
  // holds none is open, as no store there can change code anyone holds).
  void holds_code(std::uint32_t address) {
    if (!code_[address >> kPageBits]) [[unlikely]]
      mark_code_page(address >> kPageBits);
  }

  // Pages that fault again and again (data next to code, an executable
  // stack) are better checked in software than by a host fault each time.
  // From the fault handler: one more host fault on the page of a host
  // address (async-signal-safe), at a guest access of translated code or
  // not. Counted are those of guest accesses (translated, or a handler's
  // while translated code runs) on a page whose regions allow more than the
  // fast path; after kFaultsBeforeChecked of them the page is asked to be
  // opened. (Not the loader, a debugger or an injection, nor a store into
  // read-only code, which ends the run.)
  void count_fault(std::uintptr_t host_address, bool guest_access);
  // Translated code runs from now on (true) or no longer: host faults then
  // come from the handlers it calls.
  void running_translated(bool on) { running_translated_ = on; }
  static constexpr unsigned kFaultsBeforeChecked = 4;
  bool opening_asked() const { return open_asked_count_ != 0; }
  // Opens the pages asked for to the host and marks them in the checked
  // table; translated code must test that table (kCheckedTableOffset)
  // before any of them is opened, as nothing else stops its accesses there.
  void open_asked_pages();
  // The table of opened pages (one byte per page, nonzero: open, every
  // access must take the exact path) sits at host(0) + kCheckedTableOffset,
  // within a 32-bit displacement of the guest memory.
  static constexpr std::int32_t kCheckedTableOffset = -(std::int32_t{2} << 20);
  // host(0) + a + d, for any 32-bit a and 16-bit displacement d (an
  // access of up to 8 bytes), lies within this many bytes of the 4 GiB of
  // guest memory, in room that is never accessible and that guarding
  // watches: translated code may leave out the wrap at 2^32, as an access
  // that would wrap faults and takes the exact path.
  static constexpr std::uint32_t kDisplacementRoom = 64u << 10;

  // A byte as it was before a store changed it.
  struct Overwritten {
    std::uint32_t address;
    std::uint8_t old;
  };
  // While a journal is set, every store of load()/store()'s callers and of
  // write_bytes takes the slow path and records the bytes it overwrites
  // there, so a run can be undone (restore) and done again (--jit-verify).
  // Translated code keeps the host protection of the full rights.
  void journal_stores(std::vector<Overwritten>* journal) {
    journal_ = journal;
    page_ = journal ? no_store_ : rights_;
  }
  // Puts the journal's bytes back; code among them that was decoded or
  // translated while changed is dropped.
  void restore(const std::vector<Overwritten>& journal);

  template <class T>
  Access load(std::uint32_t a, T& out) {
    if ((page_[a >> kPageBits] & page_[(std::uint64_t{a} + sizeof(T) - 1) >> kPageBits] & kRead)) [[likely]] {
      out = from_guest<T>(base_ + a);
      return Access::Ok;
    }
    return load_slow(a, out);
  }

  template <class T>
  Access store(std::uint32_t a, T v) {
    if ((page_[a >> kPageBits] & page_[(std::uint64_t{a} + sizeof(T) - 1) >> kPageBits] & kWrite)) [[likely]] {
      to_guest<T>(base_ + a, v);
      return Access::Ok;
    }
    return store_slow(a, v);
  }

  // Exact checks over a byte range (any length), for dumps, sets and strings.
  Access check(std::uint32_t a, std::uint64_t n, bool write) const;
  Access read_bytes(std::uint32_t a, std::uint64_t n, std::uint8_t* out) const;
  Access write_bytes(std::uint32_t a, std::uint64_t n, const std::uint8_t* in);

  template <class T>
  static T from_guest(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (sizeof(T) > 1) v = byte_swap(v);
    return v;
  }
  template <class T>
  static void to_guest(std::uint8_t* p, T v) {
    if constexpr (sizeof(T) > 1) v = byte_swap(v);
    std::memcpy(p, &v, sizeof v);
  }

 private:
  template <class T>
  Access load_slow(std::uint32_t a, T& out) {
    Access r = check(a, sizeof(T), false);
    if (r == Access::Ok) out = from_guest<T>(base_ + a);
    return r;
  }
  template <class T>
  Access store_slow(std::uint32_t a, T v) {
    Access r = check(a, sizeof(T), true);
    if (r == Access::Ok) {
      if (journal_) remember(a, sizeof(T));
      to_guest<T>(base_ + a, v);
      note_write(a, sizeof(T));
    }
    return r;
  }
  void remember(std::uint32_t a, std::uint64_t n) {
    for (std::uint64_t k = 0; k < n; ++k) journal_->push_back({static_cast<std::uint32_t>(a + k), base_[a + k]});
  }
  void note_write(std::uint32_t a, std::uint64_t n);
  void note_code_write(std::uint32_t a, std::uint64_t n);
  std::uint8_t page_rights(std::uint64_t page) const;
  void refresh_pages(std::uint64_t lo, std::uint64_t hi);
  bool shared_page(std::uint64_t page) const;
  bool covered_page(std::uint64_t page) const;
  int host_protection(std::uint64_t page) const;
  void protect_host(std::uint64_t plo, std::uint64_t phi);
  void mark_code_page(std::uint64_t index);
  bool committed(std::uint64_t page) const;
  void close_checked_pages();

  std::uint8_t* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::uint8_t* page_ = nullptr;      // the table load() and store() test: rights_, or no_store_ under a journal
  std::uint8_t* rights_ = nullptr;    // rights of whole pages, plus one guard entry
  std::uint8_t* no_store_ = nullptr;  // the same without kWrite
  std::uint8_t* code_ = nullptr;      // by page: holds decoded or translated code
  std::uint8_t* checked_ = nullptr;   // by page: opened, translated code checks (host(0) + kCheckedTableOffset)
  std::vector<Overwritten>* journal_ = nullptr;
  std::vector<Region> regions_;
  CodeWatcher* watcher_ = nullptr;
  std::vector<WriteRecord>* write_log_ = nullptr;
  // Host page protection (guard_host_pages) and the pages host code opened.
  bool guarded_ = false;
  std::uint8_t* reopened_ = nullptr;
  static constexpr int kOpenedMax = 32;
  std::uint64_t opened_[kOpenedMax] = {};
  int opened_count_ = 0;  // more than kOpenedMax: every page is protected again
  // Host faults by page (the last kFaultCounts pages that faulted), and the
  // pages asked to be opened; written by the fault handler.
  struct FaultCount {
    std::uint64_t page;
    unsigned count;
  };
  static constexpr int kFaultCounts = 16;
  FaultCount fault_counts_[kFaultCounts] = {};
  int next_count_ = 0;  // the entry a page without one takes
  bool running_translated_ = false;
  static constexpr int kAskedMax = 16;
  std::uint64_t open_asked_[kAskedMax] = {};
  volatile int open_asked_count_ = 0;
  std::vector<std::uint64_t> checked_pages_;  // pages marked in checked_
};

}  // namespace ppcsim
