/*
 * Tries open_asset_file on real files in a temporary folder made afresh for each test. The cases
 * cover kinds of file, links, paths outside the root and the size limit, including the default
 * one. A refusal shows as a negative fd; an fd that does open belongs to the test, which closes
 * it.
 */
#include "kvn_shell_gtk/asset_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using kvn_shell_gtk::open_asset_file;

// root_ lies one level below base_, so files outside the root can exist and still be removed by
// TearDown.
class AssetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X characters.
    char tmpl[] = "/tmp/kvn-asset-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "card-art";
    fs::create_directories(root_ / "sub");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path write(const fs::path& p, size_t bytes) {
    // The temporary stream closes at the end of this statement, so the file is complete when its
    // path is returned.
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p;
  }
  fs::path base_, root_;
};

TEST_F(AssetFile, OpensOnlyRegularFilesUpToTheLimitWithoutFollowingLinks) {
  write(root_ / "ok.png", 100);
  write(root_ / "sub" / "deep.png", 100);
  write(root_ / "limit.png", 4096);
  write(root_ / "over.png", 4097);
  write(base_ / "outside.png", 100);
  // With no writer, a plain blocking open of this FIFO for reading would wait for ever and hang
  // the test.
  ASSERT_EQ(::mkfifo((root_ / "fifo.png").c_str(), 0600), 0);
  fs::create_symlink(base_ / "outside.png", root_ / "link.png");
  fs::create_directory_symlink(base_, root_ / "dirlink");
  fs::create_directory(root_ / "folder.png");

  // The last row names ok.png, which opens by its direct path, so the refusal must come from the
  // ".." in it.
  struct Case {
    fs::path file;
    bool opens;
  } cases[] = {
      {root_ / "ok.png", true},
      {root_ / "sub" / "deep.png", true},
      {root_ / "limit.png", true},
      {root_ / "over.png", false},
      {root_ / "fifo.png", false},  // must not block
      {root_ / "link.png", false},
      {root_ / "dirlink" / "outside.png", false},
      {root_ / "folder.png", false},
      {root_ / "missing.png", false},
      {base_ / "outside.png", false},
      {root_, false},
      {root_ / "sub" / ".." / "ok.png", false},
  };
  for (const auto& c : cases) {
    auto got = open_asset_file(root_, c.file, 4096);
    EXPECT_EQ(got.fd >= 0, c.opens) << c.file;
    if (got.fd >= 0) {
      EXPECT_EQ(got.size, fs::file_size(c.file)) << c.file;
      int flags = ::fcntl(got.fd, F_GETFL);
      // The caller must get a descriptor that blocks on reads and is not passed on across exec.
      EXPECT_EQ(flags & O_NONBLOCK, 0) << c.file;
      EXPECT_NE(::fcntl(got.fd, F_GETFD) & FD_CLOEXEC, 0) << c.file;
      ::close(got.fd);
    }
  }
}

TEST_F(AssetFile, ALinkSwappedInAfterTheCheckIsNotRead) {
  // The path was checked while it was a plain file; by the open it is a link.
  auto file = write(root_ / "swap.png", 10);
  write(base_ / "secret.png", 10);
  fs::remove(file);
  fs::create_symlink(base_ / "secret.png", file);
  // The target exists and holds 10 bytes, so neither absence nor size can explain the refusal,
  // only the link.
  EXPECT_LT(open_asset_file(root_, file).fd, 0);
  // Same for a folder on the way.
  write(root_ / "sub" / "a.png", 10);
  fs::create_directory(base_ / "elsewhere");
  write(base_ / "elsewhere" / "a.png", 10);
  fs::remove_all(root_ / "sub");
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "sub");
  EXPECT_LT(open_asset_file(root_, root_ / "sub" / "a.png").fd, 0);
}

TEST_F(AssetFile, TheDefaultLimitIsEightMillionBytes) {
  // Sparse files: the size is what counts, not the blocks.
  for (auto [name, size, opens] : {std::tuple{"at.png", std::uint64_t{8'000'000}, true},
                                   std::tuple{"above.png", std::uint64_t{8'000'001}, false},
                                   std::tuple{"huge.png", std::uint64_t{1} << 30, false}}) {
    fs::path p = root_ / name;
    write(p, 0);
    fs::resize_file(p, size);
    // No limit is passed, so the default decides: 8,000,000 bytes open and 8,000,001 do not.
    auto got = open_asset_file(root_, p);
    EXPECT_EQ(got.fd >= 0, opens) << name;
    if (got.fd >= 0) ::close(got.fd);
  }
}

}  // namespace
