#include "run.hpp"

int main(int argc, char** argv) { kvn_desktop::run(argc, argv); }
