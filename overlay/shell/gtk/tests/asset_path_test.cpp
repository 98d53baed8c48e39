/*
 * Follows a file path into an asset URL and back: asset_url percent-encodes it, and
 * resolve_asset_path decodes it and returns the real path only for a regular file inside the root.
 * The fixture puts real files outside the root and links to them inside it, so the escape attempts
 * have something to reach.
 */
#include "kvn_shell_gtk/asset_path.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using kvn_shell_gtk::asset_url;
using kvn_shell_gtk::resolve_asset_path;

class AssetPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kvn-asset-XXXXXX";
    base_ = mkdtemp(tmpl);
    root_ = base_ / "cache" / "card-art";
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "BG_1.png") << "png";
    std::ofstream(root_ / "sub" / "a b.png") << "png";
    std::ofstream(base_ / "cache" / "secret.txt") << "secret";
    std::ofstream(base_ / "card-art-evil.png") << "evil";
    // Both links lead to things that exist, so the refusals below are not just the result of
    // dangling links.
    fs::create_symlink(base_ / "cache" / "secret.txt", root_ / "link.png");
    fs::create_directory_symlink(base_ / "cache", root_ / "dirlink");
  }
  void TearDown() override { fs::remove_all(base_); }
  // Gives a slash followed by the encoded absolute path, so "/tmp/x" becomes "/%2Ftmp%2Fx".
  std::string enc(const fs::path& p) { return asset_url("/", p.string()); }
  fs::path base_, root_;
};

TEST_F(AssetPath, ServesRegularFilesInsideTheRoot) {
  // Results come back as canonical paths, so the expected ones start from the canonical root; they
  // would differ if the temporary folder were reached through a link.
  auto real_root = fs::canonical(root_);
  EXPECT_EQ(resolve_asset_path(root_, enc(root_ / "BG_1.png")), real_root / "BG_1.png");
  EXPECT_EQ(resolve_asset_path(root_, enc(root_ / "sub" / "a b.png")), real_root / "sub" / "a b.png");
  // Unencoded slashes as WebKit may hand them over work the same.
  EXPECT_EQ(resolve_asset_path(root_, "/" + (root_ / "BG_1.png").string()), real_root / "BG_1.png");
}

TEST_F(AssetPath, RefusesEverythingThatEscapesOrIsNotAFile) {
  const std::string r = root_.string();
  // The rows written by hand start with two slashes, as r is absolute: the first belongs to the
  // URL, the second to the file path.
  const std::vector<std::string> refused = {
      enc(base_ / "cache" / "secret.txt"),                 // outside
      enc(root_ / ".." / "secret.txt"),                    // .. encoded with %2F separators
      "/" + r + "/..%2fsecret.txt",                        // encoded separator after ..
      "/" + r + "/%2e%2e/secret.txt",                      // encoded dots
      enc(root_ / "link.png"),                             // symlink to a file outside
      enc(root_ / "dirlink" / "secret.txt"),               // through a symlinked folder
      enc(root_),                                          // the root itself
      enc(root_ / "sub"),                                  // a folder
      enc(base_ / "card-art-evil.png"),                    // shares the root's name as prefix
      enc(root_ / "missing.png"),                          // does not exist
      "/" + r + "/BG_1.png%00.txt",                        // NUL byte
      "/" + r + "/BG_1.png%zz",                            // broken escape
      "/" + r + "/BG_1.png%2",                             // truncated escape
      "BG_1.png",                                          // relative
      "",
  };
  for (const auto& p : refused) EXPECT_EQ(resolve_asset_path(root_, p), std::nullopt) << p;
}

TEST_F(AssetPath, NothingIsServedWhenTheRootIsMissing) {
  fs::remove_all(root_);
  // A missing root must give nullopt as well; an exception would fail the test.
  EXPECT_EQ(resolve_asset_path(root_, enc(root_ / "BG_1.png")), std::nullopt);
}

TEST(AssetUrl, EncodesEverySeparatorAndSpecialByte) {
  // Slashes become %2F, so the whole path is one URL segment. The ü is encoded byte by byte from
  // its UTF-8 form as %C3%BC, and % itself becomes %25 so that decoding restores it.
  EXPECT_EQ(asset_url("korvane-asset://localhost/", "/home/u/.cache/a b/ü?#%.png"),
            "korvane-asset://localhost/%2Fhome%2Fu%2F.cache%2Fa%20b%2F%C3%BC%3F%23%25.png");
}
