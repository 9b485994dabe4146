# The firmware image: PE32+ x86-64, subsystem EFI runtime driver, entry DriverEntry, base
# relocations kept for the relocation at SetVirtualAddressMap, no imports, no C runtime.
set(CRYPTO_FIRMWARE_FLAGS
    --target=x86_64-unknown-windows -ffreestanding -nostdlibinc -fno-stack-protector -mno-red-zone -mno-stack-arg-probe
    # Firmware does not save SSE state around our calls.
    -mno-sse -mno-mmx -msoft-float -mno-implicit-float
    -fno-unwind-tables -fno-asynchronous-unwind-tables
    -ffunction-sections -fdata-sections -Os)

# Windows-style targets do not define __GNUC__, which LibTomMath needs for its 128-bit word.
# -O2 for the big-integer code alone: its inner loops run 20 % faster than at -Os.
target_compile_options(tommath PRIVATE ${CRYPTO_FIRMWARE_FLAGS} -O2 -fgnuc-version=4.2.1)

include(cmake/efi-image.cmake)

add_executable(CryptoService ${CRYPTO_DRIVER_SOURCES} driver/base/compiler_runtime.cpp $<TARGET_OBJECTS:tommath>)
crypto_efi_image(CryptoService efi_runtime_driver DriverEntry)
target_include_directories(CryptoService SYSTEM PRIVATE "${LIBTOMMATH_DIR}")
target_compile_definitions(CryptoService PRIVATE ${LIBTOMMATH_DEFINITIONS})

# The real-firmware harness: a UEFI application (subsystem 10) built with the same layer and flags.
add_executable(CryptoServiceHarness ${CRYPTO_HARNESS_SOURCES} digest/sha_extensions.cpp)
crypto_efi_image(CryptoServiceHarness efi_application HarnessEntry)

include(cmake/harness-vectors.cmake)
crypto_harness_vectors(CryptoServiceHarness)

# The trust-anchor PEIM of the EDK II platform build (edk2/), for both PEI architectures: X64 (PE32+,
# TrustAnchorPei.efi) and IA32 (PE32, TrustAnchorPeiIa32.efi, the same source for i686). A PEIM is laid
# out to run in place in the PEI volume, where the volume tool rebases it and refuses one whose
# sections are not aligned as its file is, so both are linked with 32-octet section and file
# alignment, and the IA32 image keeps its .reloc (its code addresses data absolutely). lld-link warns
# about a section alignment below a page unless the image is declared a driver: /driver is that
# declaration, and changes no octet of an image whose subsystem is named.
set(CRYPTO_PEIM_LINK_FLAGS /align:32 /filealign:32 /driver)
add_executable(TrustAnchorPei edk2/trust_anchor_pei.cpp)
crypto_efi_image(TrustAnchorPei efi_boot_service_driver TrustAnchorPeiEntry LINK ${CRYPTO_PEIM_LINK_FLAGS})

set(CRYPTO_PEIM_IA32_FLAGS ${CRYPTO_FIRMWARE_FLAGS})
list(TRANSFORM CRYPTO_PEIM_IA32_FLAGS REPLACE "^--target=x86_64-unknown-windows$" "--target=i686-unknown-windows")
list(REMOVE_ITEM CRYPTO_PEIM_IA32_FLAGS -mno-red-zone)
add_executable(TrustAnchorPeiIa32 edk2/trust_anchor_pei.cpp)
crypto_efi_image(TrustAnchorPeiIa32 efi_boot_service_driver TrustAnchorPeiEntry FLAGS ${CRYPTO_PEIM_IA32_FLAGS}
                 LINK ${CRYPTO_PEIM_LINK_FLAGS} /machine:x86)
# Its raw section: the anchor's type GUID and the X.509 anchor of qemu/fixtures.
set(PEIM_ANCHOR_DIR ${CMAKE_BINARY_DIR})
if(CRYPTO_PRODUCT_DIR)
  set(PEIM_ANCHOR_DIR ${CRYPTO_PRODUCT_DIR})
endif()
add_custom_command(
  OUTPUT ${PEIM_ANCHOR_DIR}/TrustAnchorPei.anchor.bin
  COMMAND bash ${CMAKE_SOURCE_DIR}/edk2/make-anchor-section.sh ${PEIM_ANCHOR_DIR}/TrustAnchorPei.anchor.bin
          ${CMAKE_SOURCE_DIR}/qemu/fixtures/anchor-x509.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/edk2/make-anchor-section.sh ${CMAKE_SOURCE_DIR}/qemu/fixtures/anchor-x509.txt)
add_custom_target(TrustAnchorPeiSection ALL DEPENDS ${PEIM_ANCHOR_DIR}/TrustAnchorPei.anchor.bin)
