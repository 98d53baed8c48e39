#include "arguments.hpp"
#include "command_line.hpp"
#include "link_pipe.hpp"
#include "run.hpp"

// kvn-overlay-gui: the overlay itself, started by the front kvn-overlay.
int main(int argc, char** argv) {
  // Before anything else: a connect link carries the account token.
  static kvn_desktop::Arguments args(argc, argv);
  args.add(kvn_desktop::take_passed_links());
  const auto line = kvn_desktop::parse_command_line({args.argv() + 1, args.argv() + args.argc()});
  if (const auto status = kvn_desktop::answer_at_once(line)) return *status;
  kvn_desktop::run(args.argc(), args.argv());
}
