# Libraries from elsewhere: the host's packages in a native build; in a cross build, the sources
# and headers Debian ships for the host, pointed at by the toolchain file.

# nlohmann-json is headers only. A cross build takes its folder alone: the host's whole include
# folder would put the host's C library headers in front of the target's.
if(TVX_JSON_HEADER_DIR)
  set(json_include ${CMAKE_BINARY_DIR}/third-party/include)
  file(MAKE_DIRECTORY ${json_include})
  file(CREATE_LINK ${TVX_JSON_HEADER_DIR} ${json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_include})
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()

# GoogleTest and GoogleMock, built from source for a cross build.
macro(tvx_find_gtest)
  if(TVX_GTEST_SOURCE_DIR)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TVX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/third-party/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
    # Newer GoogleTest names its targets this way itself.
    foreach(target gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endmacro()

# zlib packs the recording a report carries; a cross build finds the target's own (Debian's
# libz-mingw-w64-dev), linked in statically like the rest.
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
