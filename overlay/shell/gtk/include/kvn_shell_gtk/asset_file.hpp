// Opens a card-art file for the asset scheme so that what is read is what was
// checked: no link swapped in after the path was resolved, no FIFO or device,
// nothing larger than a picture can be.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kvn_shell_gtk {

inline constexpr std::uint64_t kMaxAssetBytes = 8'000'000;

struct AssetFile {
  int fd = -1;  // blocking, close-on-exec; the caller owns it
  std::uint64_t size = 0;
};

// `file` is a real path strictly under the real path of `root` (as
// resolve_asset_path gives). Each folder below `root` and the file itself are
// opened without following links; the opened file must be a regular file of
// at most `max_bytes`. fd -1 otherwise. Never blocks on a FIFO.
AssetFile open_asset_file(const std::filesystem::path& root, const std::filesystem::path& file,
                          std::uint64_t max_bytes = kMaxAssetBytes);

}  // namespace kvn_shell_gtk
