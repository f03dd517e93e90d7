# One set of warnings for every target of the tree. The test builds treat them as errors
# (TVX_WERROR); a user's build with another compiler version does not stop at a new warning.
option(TVX_WERROR "Treat warnings as errors" OFF)
add_library(tvx_warnings INTERFACE)
target_compile_options(tvx_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough $<$<BOOL:${TVX_WERROR}>:-Werror>
  # g++ 12 at -O2 and above reports std::string concatenation as overlapping memcpy (GCC bug
  # 105651); the warning says nothing about our code there.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
