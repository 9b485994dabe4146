# LibTomMath, unpacked from Debian's source package by scripts/fetch-libtommath.sh, compiled by us
# with its memory hooks bound to the call arena (rsa/bignum_memory.cpp).
set(LIBTOMMATH_DIR "${CMAKE_SOURCE_DIR}/build/third_party/libtommath" CACHE PATH "LibTomMath source tree")
if(NOT EXISTS "${LIBTOMMATH_DIR}/tommath.h")
  message(FATAL_ERROR "LibTomMath not found in ${LIBTOMMATH_DIR}; run scripts/setup.sh (make does)")
endif()

file(GLOB LIBTOMMATH_SOURCES "${LIBTOMMATH_DIR}/bn_*.c")
# Left out: randomness (needs an OS source), floating point (no SSE state in the driver) and the
# deprecated wrappers.
list(FILTER LIBTOMMATH_SOURCES EXCLUDE REGEX
     "bn_(s_mp_rand_platform|mp_rand|s_mp_rand_jenkins|mp_prime_rand|mp_prime_rabin_miller_trials|mp_prime_next_prime|mp_prime_is_prime|mp_prime_frobenius_underwood|mp_prime_strong_lucas_selfridge|mp_get_double|mp_set_double|deprecated)\\.c$")

# 60-bit digits (MP_64BIT) need a 128-bit word and so __udivti3, which the firmware build supplies;
# MP_32BIT (28-bit digits) is there only to measure the difference (README).
set(CRYPTO_MP_DIGITS MP_64BIT CACHE STRING "LibTomMath digit size: MP_64BIT or MP_32BIT")
set(LIBTOMMATH_DEFINITIONS
    ${CRYPTO_MP_DIGITS}
    MP_FIXED_CUTOFFS
    MP_NO_FILE
    MP_NO_ZERO_ON_FREE          # ArenaFree zeroes every released block already
    MP_MALLOC=BigNumAllocate
    MP_REALLOC=BigNumReallocate
    MP_CALLOC=BigNumAllocateZeroed
    MP_FREE=BigNumRelease)

add_library(tommath OBJECT ${LIBTOMMATH_SOURCES})
target_include_directories(tommath SYSTEM PUBLIC "${LIBTOMMATH_DIR}")
target_compile_definitions(tommath PUBLIC ${LIBTOMMATH_DEFINITIONS})
target_compile_options(tommath PRIVATE -w)
