# libFuzzer targets: the driver's sources and the host twin built with coverage instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer (CRYPTO_FUZZ, preset host-fuzz). Each target is
# build/host-fuzz/fuzz/<name>; fuzz/README.md says how to run them.
# Every fuzz/<name>_fuzzer.cpp is a target; fuzz/run.sh and fuzz/make-seeds.sh find them the same way.
file(GLOB CRYPTO_FUZZ_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/fuzz/*_fuzzer.cpp")
set(CRYPTO_FUZZ_TARGETS)
foreach(source ${CRYPTO_FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzzer$" "" name ${name})
  list(APPEND CRYPTO_FUZZ_TARGETS ${name})
endforeach()
add_library(fuzz_support STATIC fuzz/fuzz_support.cpp)
target_link_libraries(fuzz_support PUBLIC crypto_host)
target_compile_options(fuzz_support PRIVATE -Wall -Wextra -Werror)
foreach(target ${CRYPTO_FUZZ_TARGETS})
  add_executable(${target}_fuzzer fuzz/${target}_fuzzer.cpp)
  target_link_libraries(${target}_fuzzer PRIVATE fuzz_support)
  target_compile_options(${target}_fuzzer PRIVATE -Wall -Wextra -Werror)
  target_link_options(${target}_fuzzer PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target}_fuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
# The differential targets build and sign their inputs with libcrypto, the oracle they are judged against.
foreach(target differential timestamp_differential)
  if(TARGET ${target}_fuzzer)
    target_sources(${target}_fuzzer PRIVATE fuzz/differential_pki.cpp)
    target_link_libraries(${target}_fuzzer PRIVATE OpenSSL::Crypto)
    target_compile_definitions(${target}_fuzzer PRIVATE DIFFERENTIAL_KEYS_DIR="${CMAKE_SOURCE_DIR}/fuzz/differential-keys")
  endif()
endforeach()
