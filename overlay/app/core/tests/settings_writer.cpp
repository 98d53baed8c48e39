// Saves two large records alternately, forever, until killed.
#include <unistd.h>

#include <string>

#include "kvn_overlay/settings.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kvn::settings::Settings a, b;
  a.overlay_token = std::string(1 << 18, 'a');
  b.overlay_token = std::string(1 << 18, 'b');
  b.sync_enabled = true;
  // Serialised once, so nearly all the time goes into replacing the file.
  const std::string text_a = kvn::settings::to_file_text(a), text_b = kvn::settings::to_file_text(b);
  (void)::write(1, "r", 1);  // ready: the test starts its clock now
  for (unsigned i = 0;; ++i) kvn::settings::replace_file(argv[1], i % 2 ? text_a : text_b);
}
