# The AArch64 side of the host tests (included by host.cmake, which only the plain host preset
# reaches here): the AArch64 image in AAVMF, and the AArch64-only code under QEMU's user mode.
if(CRYPTO_SANITIZE)
  return()
endif()

# The AArch64-only code (CRYPTO_AARCH64_SOURCES) with the portable code it stands beside, compiled
# as the AArch64 image compiles it, as a static Linux program with no C library (host/aarch64_checks.cpp).
add_executable(aarch64_checks host/aarch64_checks.cpp ${CRYPTO_AARCH64_SOURCES}
               digest/sha1.cpp digest/sha256.cpp digest/sha512.cpp
               driver/base/base_library.cpp driver/base/compiler_runtime.cpp driver/base/driver_stack.cpp
               driver/base/uint128_divide.cpp)
target_include_directories(aarch64_checks PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(aarch64_checks PRIVATE --target=aarch64-linux-gnu -ffreestanding -nostdlibinc
                       -fno-stack-protector -march=armv8-a+nofp+nosimd -Os ${CRYPTO_DRIVER_CXX_FLAGS})
target_link_options(aarch64_checks PRIVATE --target=aarch64-linux-gnu -nostdlib -static -fuse-ld=lld)
find_program(CRYPTO_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(NOT CRYPTO_QEMU_AARCH64)
  set(CRYPTO_QEMU_AARCH64 qemu-aarch64)  # the test fails and names it; scripts/setup.sh installs it
endif()
# -cpu max: the Armv8 SHA1, SHA256 and SHA512 instructions, so that both paths are compared.
add_test(NAME aarch64_arch_code_under_qemu_user
         COMMAND ${CRYPTO_QEMU_AARCH64} -cpu max $<TARGET_FILE:aarch64_checks> ${CMAKE_SOURCE_DIR}/testdata/nist-sha)

# The AArch64 image and harness, brought up to date first (build/firmware-aa64), then the AAVMF
# runs that mirror the OVMF ones.
add_test(NAME firmware_aa64_image
         COMMAND bash -c "bash '${CMAKE_SOURCE_DIR}/scripts/configure-preset.sh' firmware-aa64 && cmake --build '${CMAKE_SOURCE_DIR}/build/firmware-aa64' -j 6 >/dev/null")
set_tests_properties(firmware_aa64_image PROPERTIES FIXTURES_SETUP aa64_image TIMEOUT 600)
add_test(NAME qemu_aavmf_scenario COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh --aa64
         --work ${CMAKE_BINARY_DIR}/qemu/aa64-scenario --quiet)
add_test(NAME qemu_aavmf_x509_anchor COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh --aa64
         --work ${CMAKE_BINARY_DIR}/qemu/aa64-x509-anchor --quiet --config anchor=x509)
add_test(NAME qemu_aavmf_wrong_expectation_is_caught COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh --aa64
         --work ${CMAKE_BINARY_DIR}/qemu/aa64-wrong-expectation --quiet --config wrong-expectation
         --expect-failing-case "CertificateOperation 1, detached-sha256.p7 under root.der with sha256:data.bin")
add_test(NAME qemu_aavmf_cpu_exception_is_caught COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh --aa64
         --work ${CMAKE_BINARY_DIR}/qemu/aa64-page-fault --quiet --config page-fault)
set_tests_properties(qemu_aavmf_cpu_exception_is_caught PROPERTIES WILL_FAIL TRUE)
# A Cortex-A57 has the SHA1 and SHA256 instructions but not the SHA512 ones: the probe must leave
# SHA-384 and SHA-512 on the portable code, in the firmware too.
add_test(NAME qemu_aavmf_cortex_a57_portable_sha512 COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/run-harness.sh --aa64
         --work ${CMAKE_BINARY_DIR}/qemu/aa64-cortex-a57)
set_tests_properties(qemu_aavmf_cortex_a57_portable_sha512 PROPERTIES ENVIRONMENT QEMU_AA64_CPU=cortex-a57
                     PASS_REGULAR_EXPRESSION "sha512-path +portable(.|\n)*real-firmware run passed")
set_tests_properties(qemu_aavmf_scenario qemu_aavmf_x509_anchor qemu_aavmf_wrong_expectation_is_caught
                     qemu_aavmf_cpu_exception_is_caught qemu_aavmf_cortex_a57_portable_sha512
                     PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED aa64_image)
add_test(NAME firmware_aa64_image_is_reproducible
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-reproducible.sh ${CMAKE_SOURCE_DIR}/build/bin/CryptoService.aa64.efi
                 ${CMAKE_SOURCE_DIR}/cmake/firmware-aa64-toolchain.cmake)
set_tests_properties(firmware_aa64_image_is_reproducible PROPERTIES FIXTURES_REQUIRED aa64_image TIMEOUT 300)

# The SHA-512 block file is compiled with -march=armv8.2-a+sha3, which also lets the compiler pick
# SHA3-only instructions that a CPU with just the SHA512 ones lacks: there must be none.
find_program(CRYPTO_LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
set(CRYPTO_SHA512_ARMV8_OBJECT
    ${CMAKE_SOURCE_DIR}/build/firmware-aa64/CMakeFiles/CryptoServiceAa64.dir/digest/sha512_armv8.cpp.obj)
add_test(NAME firmware_aa64_sha512_block_has_no_sha3_instructions
         COMMAND bash -c "code=$('${CRYPTO_LLVM_OBJDUMP}' -d --mattr=+sha2,+sha3 '${CRYPTO_SHA512_ARMV8_OBJECT}') && grep -q sha512h2 <<< \"$code\" && ! grep -E '\\s(eor3|bcax|rax1|xar)\\s' <<< \"$code\"")
set_tests_properties(firmware_aa64_sha512_block_has_no_sha3_instructions PROPERTIES FIXTURES_REQUIRED aa64_image)
