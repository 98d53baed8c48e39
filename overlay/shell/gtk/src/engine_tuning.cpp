#include "engine_tuning.hpp"

#include <cstdlib>

namespace kvn_shell_gtk {

void tune_engine_environment() {
  // The document's scripts are small and event-driven: the interpreter is
  // quick enough, and without the JIT tiers the web process stays smaller.
  ::setenv("JSC_useJIT", "false", 0);
}

}  // namespace kvn_shell_gtk
