#include "link_map.h"

#include <regex>

namespace sieve_tests {

std::set<ArchiveMember> linked_archive_members(const std::string& map_text) {
  static const std::regex member_reference(R"(([^\s()]+\.a)\(([^\s()]+)\))");
  std::set<ArchiveMember> members;
  for (auto it = std::sregex_iterator(map_text.begin(), map_text.end(), member_reference); it != std::sregex_iterator();
       ++it)
    members.insert({(*it)[1].str(), (*it)[2].str()});
  return members;
}

}  // namespace sieve_tests
