# Sanitizer builds and fuzz targets. Both are meant for their own build
# directories (tools/sanitize.sh uses build-sanitize, tools/fuzz.sh build-fuzz);
# the instrumentation goes on the core library and, through its public usage
# requirements, on everything that links it: the host tests, their helper
# programs and the fuzz targets.
option(SUNAVELLA_SANITIZE "Build the core library and the host tests with ASan and UBSan" OFF)
option(SUNAVELLA_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang)" OFF)

set(SUNAVELLA_SANITIZER_FLAGS
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

if(SUNAVELLA_SANITIZE OR SUNAVELLA_FUZZ)
  target_compile_options(sunavella_core PUBLIC ${SUNAVELLA_SANITIZER_FLAGS})
  target_link_options(sunavella_core PUBLIC ${SUNAVELLA_SANITIZER_FLAGS})
endif()

if(SUNAVELLA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SUNAVELLA_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  # Coverage feedback for the code under test; only the targets get libFuzzer's main.
  target_compile_options(sunavella_core PUBLIC -fsanitize=fuzzer-no-link)

  file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*.cpp)
  set(SUNAVELLA_FUZZ_TARGETS)
  foreach(fuzz_source ${FUZZ_SOURCES})
    get_filename_component(name ${fuzz_source} NAME_WE)
    add_executable(fuzz_${name} ${fuzz_source})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
    target_link_libraries(fuzz_${name} PRIVATE sunavella_core PkgConfig::BROTLIENC)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${name} PROPERTIES
      OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    list(APPEND SUNAVELLA_FUZZ_TARGETS fuzz_${name})
  endforeach()
  add_custom_target(fuzz_targets DEPENDS ${SUNAVELLA_FUZZ_TARGETS})
endif()
