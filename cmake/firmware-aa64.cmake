# The AArch64 firmware image: PE32+ ARM64 (machine 0xAA64), subsystem EFI runtime driver, entry
# DriverEntry, from the same sources and LibTomMath as the x86-64 image (firmware.cmake), with base
# relocations kept for the relocation at SetVirtualAddressMap, no imports and no C runtime. Its
# sections are aligned to 64 KiB, as UEFI asks of AArch64 runtime images, so that an operating
# system with 64 KiB pages can map each with its own attributes. The harness is built for AArch64 as
# well, from the x86-64 harness's sources with the architecture's own pieces swapped in.
set(CRYPTO_FIRMWARE_AA64_FLAGS
    --target=aarch64-unknown-windows -ffreestanding -nostdlibinc -fno-stack-protector -mno-stack-arg-probe
    # General registers only: the SHA block files name their own -march with SIMD and the SHA
    # instructions (CMakeLists.txt), which comes later on their command lines and so wins there.
    -march=armv8-a+nofp+nosimd
    -fno-unwind-tables -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections -Os)

# Windows-style targets do not define __GNUC__, which LibTomMath needs for its 128-bit word; -O2
# for the big-integer code alone, as on x86-64.
target_compile_options(tommath PRIVATE ${CRYPTO_FIRMWARE_AA64_FLAGS} -O2 -fgnuc-version=4.2.1)

include(cmake/efi-image.cmake)

add_executable(CryptoServiceAa64 ${CRYPTO_DRIVER_SOURCES} driver/base/compiler_runtime.cpp $<TARGET_OBJECTS:tommath>)
# /driver only tells lld-link that a section alignment of its own is meant (it changes no octet of an
# image whose subsystem is named); without it lld-link warns about /align.
crypto_efi_image(CryptoServiceAa64 efi_runtime_driver DriverEntry OUTPUT CryptoService.aa64
                 FLAGS ${CRYPTO_FIRMWARE_AA64_FLAGS} LINK /machine:arm64 /align:65536 /driver)
target_include_directories(CryptoServiceAa64 SYSTEM PRIVATE "${LIBTOMMATH_DIR}")
target_compile_definitions(CryptoServiceAa64 PRIVATE ${LIBTOMMATH_DEFINITIONS})

# The real-firmware harness as a UEFI application for AArch64, with the architecture's own pieces.
add_executable(CryptoServiceHarnessAa64 ${CRYPTO_HARNESS_SOURCES}
    qemu/debug_console_aarch64.cpp
    qemu/runtime_switch_aarch64.cpp
    driver/base/uint128_divide_aarch64.cpp
    digest/sha_armv8.cpp
    digest/sha1_sha256_armv8.cpp)
crypto_efi_image(CryptoServiceHarnessAa64 efi_application HarnessEntry OUTPUT CryptoServiceHarness.aa64
                 FLAGS ${CRYPTO_FIRMWARE_AA64_FLAGS} LINK /machine:arm64)
include(cmake/harness-vectors.cmake)
crypto_harness_vectors(CryptoServiceHarnessAa64)
