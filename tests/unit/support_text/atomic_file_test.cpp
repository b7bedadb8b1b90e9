#include "zemble/support/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zemble {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zemble-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "settings.json";
  write_file_atomic(p, "first");
  write_file_atomic(p, "second, longer");
  EXPECT_EQ(read_file(p), "second, longer");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, ModeIsAppliedAndOtherwiseKept) {
  const fs::path p = dir_ / "secret";
  write_file_atomic(p, "token", 0600);
  EXPECT_EQ(mode_of(p), 0600u);
  // A later write without a mode keeps the file's permissions.
  write_file_atomic(p, "token2");
  EXPECT_EQ(mode_of(p), 0600u);
}

TEST_F(AtomicFile, MissingFolderThrowsWithPath) {
  const fs::path p = dir_ / "no" / "such" / "file";
  try {
    write_file_atomic(p, "x");
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos);
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFile, ExclusiveCreateNeverOverwrites) {
  const fs::path p = dir_ / "seed";
  EXPECT_TRUE(create_file_exclusive(p, "one"));
  EXPECT_FALSE(create_file_exclusive(p, "two"));
  EXPECT_EQ(read_file(p), "one");
  fs::create_directory(dir_ / "adir");
  EXPECT_FALSE(create_file_exclusive(dir_ / "adir", "x"));
  EXPECT_THROW(create_file_exclusive(dir_ / "no" / "f", "x"), std::system_error);
}

TEST_F(AtomicFile, ReadMissingFileThrows) {
  EXPECT_THROW(read_file(dir_ / "absent"), std::system_error);
  EXPECT_EQ(read_file((write_file_atomic(dir_ / "e", ""), dir_ / "e")), "");
}

}  // namespace
}  // namespace zemble
