/*
 * Feeds serve_embedded Brotli data packed by the test itself and checks the unpacked body and its
 * content type. A path that matches no file gets the index page; nothing comes back when the index
 * is absent or does not unpack to its recorded size.
 */
#include "kvn_shell_gtk/embedded.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

using kvn_shell_gtk::EmbeddedFile;
using kvn_shell_gtk::serve_embedded;

namespace {

std::vector<unsigned char> compress(const std::string& s) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  // n goes in as the room available and comes out as the bytes written, to which out is then cut.
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n, out.data()));
  out.resize(n);
  return out;
}

}  // namespace

TEST(Embedded, ServesFilesAndFallsBackToIndex) {
  const std::string index = "<!doctype html><title>Korvane</title>";
  const std::string js(5000, 'x');
  auto ci = compress(index), cj = compress(js);
  // The entries point into ci and cj without owning them, so both vectors must outlive files. The
  // last field is the unpacked size.
  std::vector<EmbeddedFile> files = {
      {"/index.html", ci.data(), ci.size(), index.size()},
      {"/assets/index-CwrZ8BBy.js", cj.data(), cj.size(), js.size()},
  };
  struct Case {
    const char* path;
    const std::string* body;
    const char* type;
  } cases[] = {
      {"/", &index, "text/html; charset=utf-8"},
      {"/index.html?comp=undead", &index, "text/html; charset=utf-8"},
      {"/assets/index-CwrZ8BBy.js", &js, "text/javascript; charset=utf-8"},
      {"/assets/index-CwrZ8BBy.js#x", &js, "text/javascript; charset=utf-8"},
      {"/settings", &index, "text/html; charset=utf-8"},
      {"/assets/missing.css", &index, "text/html; charset=utf-8"},
  };
  // Queries and fragments play no part in the lookup, and even a missing stylesheet gets the index
  // page with its HTML type.
  for (const auto& c : cases) {
    auto got = serve_embedded(files, c.path);
    ASSERT_TRUE(got) << c.path;
    EXPECT_EQ(got->body, *c.body) << c.path;
    EXPECT_EQ(got->content_type, c.type) << c.path;
  }
}

TEST(Embedded, CorruptOrMissingIndexServesNothing) {
  const std::string index = "<p>hi</p>";
  auto ci = compress(index);
  // The data is intact, but the recorded size is one byte too large, which alone must be enough to
  // refuse it.
  std::vector<EmbeddedFile> wrong_size = {{"/index.html", ci.data(), ci.size(), index.size() + 1}};
  EXPECT_FALSE(serve_embedded(wrong_size, "/"));
  // Half the compressed bytes make a stream that ends too early.
  std::vector<EmbeddedFile> corrupt = {{"/index.html", ci.data(), ci.size() / 2, index.size()}};
  EXPECT_FALSE(serve_embedded(corrupt, "/"));
  // The one file here is good, but "/missing" does not match it and there is no index to fall back
  // on.
  std::vector<EmbeddedFile> no_index = {{"/a.js", ci.data(), ci.size(), index.size()}};
  EXPECT_FALSE(serve_embedded(no_index, "/missing"));
}
