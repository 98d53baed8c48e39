#include "log_files.hpp"

#include <unistd.h>
#include <zlib.h>

#include <kvn_parser/find_logs.hpp>
#include <kvn_parser/line_assembler.hpp>
#include <kvn_parser/regular_file.hpp>

namespace kvn_service {

namespace fs = std::filesystem;

std::vector<fs::path> log_files(const std::vector<std::string>& args, std::vector<std::string>& errors) {
  auto found = kvn_parser::find_logs({args.begin(), args.end()}, {.compressed = true, .check_named_files = true});
  errors.insert(errors.end(), found.errors.begin(), found.errors.end());
  return std::move(found.files);
}

bool for_each_line(const fs::path& file, const std::function<void(std::string_view)>& line, std::string* error) {
  // Checked on the descriptor, as the overlay reads its logs: a FIFO or a
  // device swapped in after the folder scan is not read.
  kvn_parser::RegularFile opened = kvn_parser::open_regular_file(file, kvn_parser::kMaxLogBytes);
  if (!opened) {
    if (error) *error = opened.why();
    return false;
  }
  // gzdopen reads plain files as they are, too; it owns the descriptor from here.
  const int fd = ::dup(opened.fd.get());
  gzFile f = fd < 0 ? nullptr : gzdopen(fd, "rb");
  if (!f) {
    if (fd >= 0) ::close(fd);
    if (error) *error = "cannot read";
    return false;
  }
  gzbuffer(f, 1 << 17);
  kvn_parser::LineAssembler lines;
  char buf[1 << 16];
  int n = 0;
  // Bounded after decompression too: a small file can expand without end.
  std::uintmax_t total = 0;
  while ((n = gzread(f, buf, sizeof buf)) > 0) {
    total += static_cast<std::uintmax_t>(n);
    if (total > kvn_parser::kMaxLogBytes) {
      n = -1;
      if (error) *error = "larger than 4 GiB once uncompressed";
      break;
    }
    lines.push(std::string_view(buf, static_cast<std::size_t>(n)), line);
  }
  bool ok = n == 0;
  if (n < 0 && error && error->empty()) {
    int code = 0;
    const char* text = gzerror(f, &code);
    *error = text && *text ? text : "cannot read";
  }
  gzclose(f);
  lines.finish(line);
  return ok;
}

}  // namespace kvn_service
