// Writes tvxboot's man page from its template, the command list made from the command table:
//   tvx_make_man_page TEMPLATE PAGE
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/ManPage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tvx_make_man_page TEMPLATE PAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) {
    std::fprintf(stderr, "tvx_make_man_page: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto page = tvx::cli::ManPage(text.str());
  if (!page) {
    std::fprintf(stderr, "tvx_make_man_page: %s needs exactly one line @COMMANDS@\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out << *page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tvx_make_man_page: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
