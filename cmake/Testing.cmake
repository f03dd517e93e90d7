# A test program of one layer: linked against the layer's library and the test support, its
# tests registered with CTest under the given label.
# SHARDS: under an emulator, the program runs as that many parts side by side (they mostly wait).
# DISPLAY: the program opens windows; under an emulator it runs on a virtual X display of its
# own (xvfb-run), in a wine prefix of its own whose desktop has that display.
# DPIS, with DISPLAY: under an emulator, the program runs once more at each of these screen
# densities, in a prefix of its own for each, with only the tests DPI_FILTER names.
# TVX_TEST_CXX_FLAGS: compile options for the test programs' own files only, e.g. "-O0 -g0"
# where a build's code under test is optimised and only its result matters (CI).
set(TVX_TEST_CXX_FLAGS "" CACHE STRING "Compile options of the test programs' own files")
function(tvx_add_tests name label)
  cmake_parse_arguments(ARG "DISPLAY" "SHARDS;DPI_FILTER" "SOURCES;LIBRARIES;DPIS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} tvx_test_support tvx_warnings
                        GTest::gtest_main GTest::gmock)
  # tvx_tests_<label> builds every test program of a label, and only what they need.
  if(NOT TARGET tvx_tests_${label})
    add_custom_target(tvx_tests_${label})
  endif()
  add_dependencies(tvx_tests_${label} ${name})
  separate_arguments(test_flags UNIX_COMMAND "${TVX_TEST_CXX_FLAGS}")
  target_compile_options(${name} PRIVATE ${test_flags})
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator each start of a program costs a second: the program runs whole, once.
    if(NOT ARG_SHARDS)
      set(ARG_SHARDS 1)
    endif()
    set(command ${name})
    if(ARG_DISPLAY)
      find_program(TVX_XVFB_RUN xvfb-run REQUIRED)
      # Wine's desktop belongs to the prefix: one started without a display would keep the
      # windows from showing.
      set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
      list(FILTER emulator EXCLUDE REGEX "^(DISPLAY|WINEPREFIX)=")
      list(INSERT emulator 3 WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-display)
      set(command ${TVX_XVFB_RUN} -a -s "-screen 0 1280x1024x24" ${emulator}
                  $<TARGET_FILE:${name}>)
    endif()
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}.${shard} COMMAND ${command} --gtest_brief=1)
      set_tests_properties(${name}.${shard} PROPERTIES LABELS ${label} TIMEOUT 900
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    foreach(dpi IN LISTS ARG_DPIS)
      set(at_dpi ${command})
      list(TRANSFORM at_dpi REPLACE "^WINEPREFIX=.*" "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-display-${dpi}")
      add_test(NAME ${name}.dpi${dpi} COMMAND ${at_dpi} --gtest_brief=1
               --gtest_filter=${ARG_DPI_FILTER})
      set_tests_properties(${name}.dpi${dpi} PROPERTIES LABELS ${label} TIMEOUT 900
        ENVIRONMENT "TVX_WINE_DPI=${dpi}")
    endforeach()
  else()
    # A hung test fails after two minutes instead of holding CI up to its limit.
    gtest_discover_tests(${name} PROPERTIES LABELS ${label} TIMEOUT 120 DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# A path of the build as the tests see it when they run: under wine, the host's root is drive Z.
function(tvx_test_path out path)
  if(CMAKE_CROSSCOMPILING AND WIN32)
    set(${out} "Z:${path}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()
