#include "arguments.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  // Before anything else: a connect link carries the account token.
  static kvn_desktop::Arguments args(argc, argv);
  kvn_desktop::run(args.argc(), args.argv());
}
