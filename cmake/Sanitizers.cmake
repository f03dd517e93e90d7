# TVX_SANITIZE=address,undefined or thread: instrument every target, stop at the first report.
if(TVX_SANITIZE)
  add_compile_options(-fsanitize=${TVX_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${TVX_SANITIZE})
  if(TVX_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# TVX_FUZZ: every library carries libFuzzer's coverage; the fuzz targets link its driver.
option(TVX_FUZZ "Build the fuzz targets for libFuzzer (clang)" OFF)
if(TVX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
