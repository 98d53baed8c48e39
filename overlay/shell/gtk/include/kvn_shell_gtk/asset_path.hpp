// Maps an asset-protocol URL onto a file, allowing only regular files inside
// one root folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kvn_shell_gtk {

// `url_path` is everything after the host, still percent-encoded (a leading
// "/" optional, query and fragment already removed). It is decoded once, must
// name an absolute path, and is resolved with realpath; the result is returned
// only when it is a regular file strictly under the real path of `root`.
// Encoded separators, "..", NUL bytes and symbolic links cannot escape.
std::optional<std::filesystem::path> resolve_asset_path(const std::filesystem::path& root,
                                                        std::string_view url_path);

// The URL the document loads for a local file: base + the path with every
// byte except unreserved characters percent-encoded (so "/" becomes %2F).
std::string asset_url(std::string_view base, std::string_view file_path);

}  // namespace kvn_shell_gtk
