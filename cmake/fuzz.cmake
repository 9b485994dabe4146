# libFuzzer targets: the driver's sources and the host twin built with coverage instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer (CRYPTO_FUZZ, preset host-fuzz). Each target is
# build/host-fuzz/fuzz/<name>; fuzz/README.md says how to run them.
set(CRYPTO_FUZZ_TARGETS
    certificate_operation verify_signature hash trust_anchor
    x509_certificate signed_data x509_name x509_time rsa_key der_reader montgomery_form)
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
