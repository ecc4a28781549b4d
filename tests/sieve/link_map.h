// The archive members a GNU ld link map (-Wl,-Map) says were linked.
#pragma once

#include <set>
#include <string>

namespace sieve_tests {

struct ArchiveMember {
  std::string archive;  // path of the .a as the map names it
  std::string member;   // object file inside it
  auto operator<=>(const ArchiveMember&) const = default;
};

// Every "archive.a(member.o)" the map mentions: the members pulled in to
// satisfy a reference, and the input sections the memory map takes from them.
std::set<ArchiveMember> linked_archive_members(const std::string& map_text);

}  // namespace sieve_tests
