# What every PE32+/PE32 image of the firmware builds shares (firmware.cmake, firmware-aa64.cmake).

# crypto_efi_image(NAME SUBSYSTEM ENTRY [OUTPUT FILE-NAME] [FLAGS COMPILE-FLAGS...] [LINK LINK-FLAGS...]):
# a UEFI image from NAME's sources, the driver's C++ rules and C warnings, no default libraries, the
# named subsystem and entry, unreferenced and identical sections folded, reproducible octets (/brepro).
# FLAGS defaults to CRYPTO_FIRMWARE_FLAGS; LINK adds flags such as a machine or an alignment.
function(crypto_efi_image name subsystem entry)
  cmake_parse_arguments(PARSE_ARGV 3 image "" "OUTPUT" "FLAGS;LINK")
  if(NOT image_OUTPUT)
    set(image_OUTPUT ${name})
  endif()
  if(NOT image_FLAGS)
    set(image_FLAGS ${CRYPTO_FIRMWARE_FLAGS})
  endif()
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${image_OUTPUT} SUFFIX ".efi" C_EXTENSIONS OFF)
  target_compile_options(${name} PRIVATE ${image_FLAGS}
                         $<$<COMPILE_LANGUAGE:CXX>:${CRYPTO_DRIVER_CXX_FLAGS}>
                         $<$<COMPILE_LANGUAGE:C>:${CRYPTO_FIRMWARE_C_FLAGS}>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  string(REPLACE ";" " " link_flags
         "/nologo;/nodefaultlib;/subsystem:${subsystem};/entry:${entry};/opt:ref;/opt:icf;/brepro;/debug:none;${image_LINK}")
  set_target_properties(${name} PROPERTIES LINK_FLAGS "${link_flags}")
  if(CRYPTO_PRODUCT_DIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CRYPTO_PRODUCT_DIR})
  endif()
endfunction()

# C modules of the images (examples/): ISO C11 as a firmware component compiles it, warnings as errors.
set(CRYPTO_FIRMWARE_C_FLAGS -Wall -Wextra -Werror -pedantic)

# The real-firmware harness's sources on every architecture; each build adds its own console, runtime
# switch, division step and SHA paths.
set(CRYPTO_HARNESS_SOURCES
    qemu/anchor_hob.cpp
    qemu/debug_console.cpp
    qemu/platform_origin.cpp
    qemu/runtime_switch.cpp
    qemu/scenario_cases.cpp
    qemu/scenario_report.cpp
    qemu/secure_boot_rows.cpp
    qemu/test_app.cpp
    qemu/volume_file.cpp
    driver/base/base_library.cpp
    driver/base/compiler_runtime.cpp
    driver/guids.cpp
    driver/hob_list.cpp
    driver/base/uint128_divide.cpp
    examples/secure_boot_verifier.c
    examples/verify_capsule.c
    digest/sha256.cpp
    uefi/uefi_status_names.cpp)
