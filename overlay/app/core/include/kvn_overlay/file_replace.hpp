// Replacing a file all at once: a reader sees the old text or the new, never
// a part, and after a crash the file holds one of them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace kvn {

// Writes `text` to a fresh temporary file beside `file` (mode `mode`), flushes
// it to disk, renames it over `file` and flushes the folder so that the
// rename lasts. 0, or the errno of the step that failed (the temporary file
// is removed then).
int replace_file_atomically(const std::filesystem::path& file, std::string_view text, mode_t mode);

}  // namespace kvn
