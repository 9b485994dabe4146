# The host build: the driver's sources compiled for Linux x86-64, with every protocol and service
# call going through the Microsoft x64 convention, plus the host twin, tests, tools and benchmarks.
enable_testing()
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)  # an oracle in tests and a peer in benchmarks, never in the driver

if(CRYPTO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(CRYPTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(crypto_driver STATIC ${CRYPTO_DRIVER_SOURCES} $<TARGET_OBJECTS:tommath>)
target_include_directories(crypto_driver PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(crypto_driver PUBLIC tommath)
target_compile_options(crypto_driver PRIVATE ${CRYPTO_DRIVER_CXX_FLAGS})

# The enumerators of asn1/refusal.h, one REFUSAL_NAME(X) a line, for host/refusal_names.cpp; read again
# whenever the header changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/asn1/refusal.h)
file(STRINGS ${CMAKE_SOURCE_DIR}/asn1/refusal.h refusal_header_lines)
set(refusal_names "")
set(in_refusal_enum FALSE)
foreach(line IN LISTS refusal_header_lines)
  if(line MATCHES "^enum REFUSAL ")
    set(in_refusal_enum TRUE)
  elseif(in_refusal_enum AND line MATCHES "^};")
    set(in_refusal_enum FALSE)
  elseif(in_refusal_enum AND line MATCHES "^[ ]+([A-Z][A-Z0-9_]*)([ ]*=[^,/]*)?[ ]*(,|//|$)")
    string(APPEND refusal_names "REFUSAL_NAME(${CMAKE_MATCH_1})\n")
  endif()
endforeach()
if(refusal_names STREQUAL "")
  message(FATAL_ERROR "no enumerators of REFUSAL found in asn1/refusal.h")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/refusal_names.inc CONTENT "${refusal_names}" @ONLY)

add_library(crypto_host STATIC asn1/refusal_text.cpp host/call_invariants.cpp host/host_firmware.cpp host/hob_builder.cpp
            host/refusal_names.cpp host/stack_meter.cpp uefi/uefi_status_names.cpp)
target_include_directories(crypto_host PUBLIC ${CMAKE_SOURCE_DIR})
target_include_directories(crypto_host PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(crypto_host PUBLIC crypto_driver)
target_compile_options(crypto_host PRIVATE -Wall -Wextra -Werror)

if(CRYPTO_FUZZ)
  include(cmake/fuzz.cmake)
  return()
endif()

# cryptosvc, the command-line client of the protocol, over a small library its tests share.
add_library(cryptosvc_support STATIC tools/authenticode_digest.cpp tools/certificate_files.cpp tools/signature_database.cpp tools/cli_docs.cpp tools/cli_options.cpp tools/unsigned_attributes.cpp tools/openssl_signature.cpp tools/guid_text.cpp tools/signer_details.cpp
            tools/input_file.cpp tools/json_writer.cpp tools/pe_image.cpp tools/status_names.cpp)
target_link_libraries(cryptosvc_support PUBLIC crypto_host Threads::Threads OpenSSL::Crypto)
target_compile_options(cryptosvc_support PRIVATE -Wall -Wextra -Werror)
add_executable(cryptosvc tools/cryptosvc.cpp tools/cert_op_command.cpp tools/hash_command.cpp tools/trust_anchor_commands.cpp
               tools/verify_pe_command.cpp tools/verify_signature_command.cpp)
target_link_libraries(cryptosvc PRIVATE cryptosvc_support example_secure_boot_verifier_c Threads::Threads)
target_compile_options(cryptosvc PRIVATE -Wall -Wextra -Werror)
target_compile_definitions(cryptosvc PRIVATE CRYPTOSVC_VERSION="0.2.0")
if(CRYPTO_PRODUCT_DIR)
  set_target_properties(cryptosvc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CRYPTO_PRODUCT_DIR})
endif()

# One test binary per subsystem; each test file sits beside the source it tests.
function(crypto_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE crypto_host GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()
include(GoogleTest)

crypto_test(driver_tests
    driver/base/base_library_test.cpp
    driver/base/call_arena_test.cpp
    driver/driver_entry_test.cpp
    driver/base/driver_stack_test.cpp
    driver/base/format_ascii_test.cpp
    driver/hob_list_test.cpp
    driver/base/string_instructions_test.cpp
    driver/trust_anchor_test.cpp
    driver/base/uint128_divide_test.cpp)
target_link_libraries(driver_tests PRIVATE OpenSSL::Crypto)
target_compile_definitions(driver_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# edk2/make-anchor-section.sh in each input form, through the driver's HOB reader and trust anchor.
add_executable(edk2_anchor_section_tests edk2/anchor_section_test.cpp)
target_link_libraries(edk2_anchor_section_tests PRIVATE crypto_host GTest::gtest GTest::gtest_main OpenSSL::Crypto)
target_compile_options(edk2_anchor_section_tests PRIVATE -Wall -Wextra -Werror)
target_compile_definitions(edk2_anchor_section_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_test(NAME edk2_anchor_section COMMAND edk2_anchor_section_tests)
crypto_test(digest_tests
    digest/digest_test_support.cpp
    digest/hash_descriptor_test.cpp
    digest/hash_test.cpp
    digest/md5_test.cpp
    digest/sha1_sha256_test.cpp
    digest/sha512_test.cpp
    digest/sha_extensions_test.cpp)
target_link_libraries(digest_tests PRIVATE OpenSSL::Crypto)
target_compile_definitions(digest_tests PRIVATE CRYPTO_VECTORS_DIR="${CMAKE_SOURCE_DIR}/testdata")
crypto_test(asn1_tests asn1/algorithm_id_test.cpp asn1/der_reader_test.cpp asn1/x509_certificate_test.cpp
    asn1/x509_name_test.cpp
    asn1/x509_time_test.cpp)
target_link_libraries(asn1_tests PRIVATE OpenSSL::Crypto)
target_compile_definitions(asn1_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
crypto_test(rsa_tests
    rsa/bignum_memory_test.cpp
    rsa/bignum_test.cpp
    rsa/pkcs1_v15_test.cpp
    rsa/pss_test.cpp
    rsa/rsa_key_test.cpp
    rsa/rsa_public_operation_test.cpp
    rsa/verify_signature_test.cpp)
find_library(JSONCPP_LIBRARY jsoncpp REQUIRED)  # reads the Wycheproof files in tests
target_include_directories(rsa_tests PRIVATE /usr/include/jsoncpp)
target_link_libraries(rsa_tests PRIVATE ${JSONCPP_LIBRARY})
target_compile_definitions(rsa_tests PRIVATE CRYPTO_VECTORS_DIR="${CMAKE_SOURCE_DIR}/testdata")
target_link_libraries(rsa_tests PRIVATE OpenSSL::Crypto)
crypto_test(pkcs7_tests
    pkcs7/certificate_encoding_test.cpp
    pkcs7/certificate_fields_test.cpp
    pkcs7/certificate_operation_table_test.cpp
    pkcs7/certificate_operation_test.cpp
    pkcs7/verify/certificate_verification_test.cpp
    pkcs7/openssl_crosscheck_test.cpp
    pkcs7/pkcs7_test_support.cpp
    pkcs7/signed_data_test.cpp
    pkcs7/verify/signer_chain_test.cpp
    pkcs7/signer_info_test.cpp
    pkcs7/verify/signer_verification_test.cpp
    pkcs7/time_stamp_token_test.cpp
    pkcs7/verdict_table_test_support.cpp
    pkcs7/verdict_table_test.cpp
    pkcs7/verify/trust_check_test.cpp)
target_link_libraries(pkcs7_tests PRIVATE OpenSSL::Crypto)
target_compile_definitions(pkcs7_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Arena-fault injection: ArenaAllocate is wrapped at link time for this binary alone, so no driver
# source changes and no other binary sees the wrapper.
crypto_test(fault_injection_tests host/arena_fault.cpp host/arena_fault_test.cpp pkcs7/pkcs7_test_support.cpp)
target_link_options(fault_injection_tests PRIVATE -Wl,--wrap=_Z13ArenaAllocatem)
target_link_libraries(fault_injection_tests PRIVATE OpenSSL::Crypto)
target_compile_definitions(fault_injection_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# Valid signatures with every covered octet flipped or cut short, and a long mixed run of calls
# against the answers of freshly started drivers.
crypto_test(hostile_input_tests pkcs7/signature_mutation_test.cpp host/repetition_test.cpp pkcs7/pkcs7_test_support.cpp)
target_link_libraries(hostile_input_tests PRIVATE OpenSSL::Crypto)
target_compile_definitions(hostile_input_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
crypto_test(tool_tests
    tools/authenticode_digest_test.cpp
    tools/cert_op_command_test.cpp
    tools/cli_docs_test.cpp
    tools/cli_options_test.cpp
    tools/cryptosvc_test.cpp
    tools/guid_text_test.cpp
    tools/hash_command_test.cpp
    tools/image_headers_test.cpp
    tools/json_writer_test.cpp
    tools/status_names_test.cpp
    tools/tool_test_support.cpp
    tools/verify_pe_command_test.cpp
    tools/verify_signature_command_test.cpp
    pkcs7/pkcs7_test_support.cpp
    pkcs7/verdict_table_test_support.cpp)
target_link_libraries(tool_tests PRIVATE cryptosvc_support OpenSSL::Crypto ${JSONCPP_LIBRARY})
target_include_directories(tool_tests PRIVATE /usr/include/jsoncpp)
target_compile_definitions(tool_tests PRIVATE
    CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CRYPTOSVC_PATH="$<TARGET_FILE:cryptosvc>"
    CRYPTO_VECTORS_DIR="${CMAKE_SOURCE_DIR}/testdata"
    DRIVER_IMAGE_PATH="${CMAKE_SOURCE_DIR}/build/bin/CryptoService.efi")
add_dependencies(tool_tests cryptosvc)

# Every driver source includes only its own layer and those below it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The differential fuzz targets' committed corpora replayed without libFuzzer: each input built, signed
# and judged by the driver and OpenSSL, an unexplained accept failing the test.
add_library(fuzz_support_host STATIC fuzz/fuzz_support.cpp)
target_link_libraries(fuzz_support_host PUBLIC crypto_host)
target_compile_options(fuzz_support_host PRIVATE -Wall -Wextra -Werror)
foreach(target differential timestamp_differential)
  add_executable(${target}_replay fuzz/differential_replay.cpp fuzz/${target}_fuzzer.cpp fuzz/differential_pki.cpp)
  target_link_libraries(${target}_replay PRIVATE fuzz_support_host OpenSSL::Crypto)
  target_compile_options(${target}_replay PRIVATE -Wall -Wextra -Werror)
  target_compile_definitions(${target}_replay PRIVATE DIFFERENTIAL_KEYS_DIR="${CMAKE_SOURCE_DIR}/fuzz/differential-keys")
endforeach()
add_test(NAME differential_replay COMMAND differential_replay ${CMAKE_SOURCE_DIR}/fuzz/differential-corpus)
add_test(NAME timestamp_differential_replay COMMAND timestamp_differential_replay
         ${CMAKE_SOURCE_DIR}/fuzz/timestamp-differential-corpus)

add_test(NAME include_rule_points_down COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers.py)

# The function-length measure finds every definition of a fixture with known ones.
add_test(NAME longest_functions_counts_every_definition
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/longest-functions-test.py)

# The public header as a C translation unit.
add_library(public_header_c OBJECT include/crypto_service_protocol_test.c)
target_include_directories(public_header_c PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(public_header_c PRIVATE -std=c11 -Wall -Wextra -Werror -pedantic)
add_test(NAME public_header_compiles_as_c
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target public_header_c)

# examples/verify_capsule.c as a C translation unit (the harness runs it in firmware).
add_library(example_verify_capsule_c OBJECT examples/verify_capsule.c)
target_include_directories(example_verify_capsule_c PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(example_verify_capsule_c PROPERTIES C_EXTENSIONS OFF)  # -std=c11, not gnu11
target_compile_options(example_verify_capsule_c PRIVATE -Wall -Wextra -Werror -pedantic)
add_test(NAME example_compiles_as_c
         COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target example_verify_capsule_c)

# examples/secure_boot_verifier.c, ISO C11 the same way, linked into its test through the host twin.
add_library(example_secure_boot_verifier_c STATIC examples/secure_boot_verifier.c)
target_include_directories(example_secure_boot_verifier_c PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(example_secure_boot_verifier_c PROPERTIES C_EXTENSIONS OFF)
target_compile_options(example_secure_boot_verifier_c PRIVATE -Wall -Wextra -Werror -pedantic)
crypto_test(secure_boot_verifier_tests examples/secure_boot_verifier_test.cpp pkcs7/pkcs7_test_support.cpp)
target_link_libraries(secure_boot_verifier_tests PRIVATE example_secure_boot_verifier_c OpenSSL::Crypto)
target_compile_definitions(secure_boot_verifier_tests PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

if(benchmark_FOUND AND NOT CRYPTO_SANITIZE)
  # cryptosvc-bench measures the driver's sources compiled as the firmware image compiles them (no
  # SSE, soft float, -Os; the SHA-extension functions enable SIMD for themselves), on the host's
  # calling convention, beside OpenSSL and mbedTLS.
  find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
  set(CRYPTO_FIRMWARE_CODEGEN -mno-sse -mno-mmx -msoft-float -mno-implicit-float -mno-red-zone -Os)
  add_library(tommath_fwcodegen OBJECT ${LIBTOMMATH_SOURCES})
  target_include_directories(tommath_fwcodegen SYSTEM PUBLIC "${LIBTOMMATH_DIR}")
  target_compile_definitions(tommath_fwcodegen PUBLIC ${LIBTOMMATH_DEFINITIONS})
  target_compile_options(tommath_fwcodegen PRIVATE -w ${CRYPTO_FIRMWARE_CODEGEN} -O2)  # as the image builds it
  add_library(crypto_driver_fwcodegen STATIC ${CRYPTO_DRIVER_SOURCES} $<TARGET_OBJECTS:tommath_fwcodegen>)
  target_include_directories(crypto_driver_fwcodegen PUBLIC ${CMAKE_SOURCE_DIR} "${LIBTOMMATH_DIR}")
  target_compile_definitions(crypto_driver_fwcodegen PUBLIC ${LIBTOMMATH_DEFINITIONS})
  target_compile_options(crypto_driver_fwcodegen PRIVATE ${CRYPTO_DRIVER_CXX_FLAGS} ${CRYPTO_FIRMWARE_CODEGEN})
  add_executable(cryptosvc-bench bench/cryptosvc_bench_main.cpp bench/arena_bench.cpp bench/certop_bench.cpp
                 bench/digest_bench.cpp bench/modexp_bench.cpp bench/verify_signature_bench.cpp)
  target_compile_definitions(cryptosvc-bench PRIVATE CRYPTO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")  # the PKCS#7 fixtures
  target_link_libraries(cryptosvc-bench PRIVATE crypto_driver_fwcodegen benchmark::benchmark OpenSSL::Crypto
                        ${MBEDCRYPTO_LIBRARY})
  if(CRYPTO_PRODUCT_DIR)
    set_target_properties(cryptosvc-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CRYPTO_PRODUCT_DIR})
  endif()
endif()

if(NOT CRYPTO_SANITIZE)
  # The driver in real firmware: OVMF under QEMU, before and after the switch to runtime.
  add_test(NAME qemu_ovmf_scenario COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh
           --work ${CMAKE_BINARY_DIR}/qemu/scenario --quiet)
  # The same with an X.509 certificate as the trust anchor.
  add_test(NAME qemu_ovmf_x509_anchor COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh
           --work ${CMAKE_BINARY_DIR}/qemu/x509-anchor --quiet --config anchor=x509)
  # The same run with one expectation deliberately wrong must fail on exactly that case: the first row
  # of pkcs7/fixtures/verdicts.tsv, code 1, at boot.
  add_test(NAME qemu_ovmf_wrong_expectation_is_caught COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh
           --work ${CMAKE_BINARY_DIR}/qemu/wrong-expectation --quiet --config wrong-expectation
           --expect-failing-case "CertificateOperation 1, detached-sha256.p7 under root.der with sha256:data.bin")
  # A CPU exception in the firmware must fail the run even though every case reported before it passed.
  add_test(NAME qemu_ovmf_cpu_exception_is_caught COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh
           --work ${CMAKE_BINARY_DIR}/qemu/page-fault --quiet --config page-fault)
  set_tests_properties(qemu_ovmf_cpu_exception_is_caught PROPERTIES WILL_FAIL TRUE)
  # Secure Boot enforced: the firmware's verdict and the driver's on the same images and updates. The
  # inputs are made once, before both runs, which only read them.
  set(CRYPTO_SECURE_BOOT_INPUTS ${CMAKE_SOURCE_DIR}/build/secure-boot/inputs)
  add_test(NAME qemu_ovmf_secure_boot_inputs
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/make-secure-boot-inputs.sh ${CRYPTO_SECURE_BOOT_INPUTS})
  set_tests_properties(qemu_ovmf_secure_boot_inputs PROPERTIES FIXTURES_SETUP secure_boot_inputs TIMEOUT 600)
  add_test(NAME qemu_ovmf_secure_boot COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh
           --secure-boot ${CRYPTO_SECURE_BOOT_INPUTS} --work ${CMAKE_BINARY_DIR}/qemu/secure-boot --quiet)
  # One driver verdict reported inverted must fail the run on exactly that row.
  add_test(NAME qemu_ovmf_secure_boot_disagreement_is_caught COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh
           --secure-boot ${CRYPTO_SECURE_BOOT_INPUTS} --work ${CMAKE_BINARY_DIR}/qemu/secure-boot-disagreement --quiet
           --config wrong-verdict=snakeoil-sha256.efi --expect-disagreement snakeoil-sha256.efi)
  set_tests_properties(qemu_ovmf_secure_boot qemu_ovmf_secure_boot_disagreement_is_caught PROPERTIES TIMEOUT 600
                       FIXTURES_REQUIRED secure_boot_inputs)
  set_tests_properties(qemu_ovmf_scenario qemu_ovmf_x509_anchor qemu_ovmf_wrong_expectation_is_caught
                       qemu_ovmf_cpu_exception_is_caught
                       PROPERTIES TIMEOUT 180)
  # The driver in a platform build: OVMF from Debian's edk2 source with our PEIM and the driver in its
  # flash, in both layouts (64-bit PEI, and 32-bit PEI with our IA32 PEIM). make edk2 builds them
  # once; here the build script only confirms one is up to date (a lock and a stamp), then the harness
  # finds the dispatched driver and the PEIM's anchor, and the report says so.
  foreach(platform OvmfPkgX64 OvmfPkgIa32X64)
    add_test(NAME qemu_edk2_platform_${platform} COMMAND bash -c
             "bash '${CMAKE_SOURCE_DIR}/scripts/build-edk2.sh' ${platform} >/dev/null && bash '${CMAKE_SOURCE_DIR}/qemu/run-harness.sh' --work '${CMAKE_BINARY_DIR}/qemu/edk2-${platform}' --edk2-platform ${platform}")
    set_tests_properties(qemu_edk2_platform_${platform} PROPERTIES TIMEOUT 600)
  endforeach()
  # The PEIM images (each of its PEI architecture, laid out to run in place) and the depex files.
  add_test(NAME edk2_module_files COMMAND bash -c
           "dec='${CMAKE_SOURCE_DIR}/build/edk2/src/MdePkg/MdePkg.dec'; [ -f \"$dec\" ] || dec=; python3 '${CMAKE_SOURCE_DIR}/edk2/check-module-files.py' '${CMAKE_SOURCE_DIR}/edk2' '${CMAKE_SOURCE_DIR}/build/bin/TrustAnchorPeiIa32.efi' '${CMAKE_SOURCE_DIR}/build/bin/TrustAnchorPei.efi' $dec")
  # add-to-ovmf.sh on copies of both layouts' DSC and FDF: placed where they run, refused elsewhere.
  add_test(NAME edk2_placement_check COMMAND bash ${CMAKE_SOURCE_DIR}/edk2/placement-test.sh
           ${CMAKE_BINARY_DIR}/edk2-placement)
  set_tests_properties(edk2_placement_check PROPERTIES TIMEOUT 300)
  add_test(NAME firmware_image_is_reproducible
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-reproducible.sh ${CMAKE_SOURCE_DIR}/build/bin/CryptoService.efi)
endif()

# The AArch64 image in AAVMF and the AArch64-only code under QEMU user mode.
include(cmake/aarch64-checks.cmake)
