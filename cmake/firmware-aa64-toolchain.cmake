# Cross build of the AArch64 firmware image: Windows-style ARM64 PE32+ objects from clang, linked by
# lld-link, as the x86-64 image is built (firmware-toolchain.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)

set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_COMPILER_WORKS TRUE)
set(CMAKE_CXX_COMPILER_WORKS TRUE)
set(CMAKE_EXECUTABLE_SUFFIX ".efi")
set(CMAKE_C_OUTPUT_EXTENSION ".obj")
set(CMAKE_CXX_OUTPUT_EXTENSION ".obj")
find_program(CRYPTO_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE "${CRYPTO_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET>")
set(CMAKE_C_LINK_EXECUTABLE "${CRYPTO_LLD_LINK} <LINK_FLAGS> <OBJECTS> /out:<TARGET>")
set(CRYPTO_TARGET firmware-aa64 CACHE STRING "" FORCE)
