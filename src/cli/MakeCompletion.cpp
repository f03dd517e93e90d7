// Writes tvxboot's bash completion, made from the command table:
//   tvx_make_completion SCRIPT
#include <cstdio>
#include <fstream>

#include "cli/Completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tvx_make_completion SCRIPT\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary);
  out << tvx::cli::BashCompletion();
  out.close();
  if (!out) {
    std::fprintf(stderr, "tvx_make_completion: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
