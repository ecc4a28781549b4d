// Private temporary folders: removed with the object, and one left behind by
// a process killed outright swept by the next of the same prefix.
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using harness::TempDir;
namespace fs = std::filesystem;

namespace {

pid_t a_pid_that_is_gone() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(TempDir, IsRemovedWithEverythingInIt) {
  fs::path kept;
  {
    TempDir dir("temp-dir-test-removed");
    ASSERT_TRUE(dir.ok());
    kept = dir.path();
    std::ofstream(kept / "file") << "x";
    fs::create_directory(kept / "sub");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, SweepsLeftoversOfProcessesThatAreGoneOnly) {
  const std::string prefix = "temp-dir-test-sweep-" + std::to_string(getpid());
  const fs::path dead = "/tmp/" + prefix + "-" + std::to_string(a_pid_that_is_gone()) + "-abc123";
  const fs::path alive = "/tmp/" + prefix + "-" + std::to_string(getpid()) + "-def456";
  const fs::path other = "/tmp/" + prefix + "-notapid";
  for (const fs::path& p : {dead, alive, other}) {
    fs::create_directories(p / "inner");
    std::ofstream(p / "inner" / "file") << "x";
  }
  {
    TempDir fresh(prefix);
    ASSERT_TRUE(fresh.ok());
  }
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive / "inner" / "file"));
  EXPECT_TRUE(fs::exists(other / "inner" / "file"));
  fs::remove_all(alive);
  fs::remove_all(other);
}

}  // namespace
