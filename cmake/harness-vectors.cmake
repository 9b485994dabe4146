# The published vectors the host tests use and the fixtures of qemu/cert-fixtures.txt, embedded in
# a harness image at build time (the x86-64 and the AArch64 harness embed the same header).
function(crypto_harness_vectors harness)
  set(CRYPTO_VECTORS_DIR "${CMAKE_SOURCE_DIR}/testdata")  # published vectors, testdata/README.md
  set(HARNESS_VECTORS_HEADER "${CMAKE_BINARY_DIR}/generated/harness_sha_vectors.h")
  file(STRINGS ${CMAKE_SOURCE_DIR}/qemu/cert-fixtures.txt HARNESS_CERT_FIXTURES)  # what embed-cert-fixtures.sh reads
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/qemu/cert-fixtures.txt)
  list(TRANSFORM HARNESS_CERT_FIXTURES PREPEND ${CMAKE_SOURCE_DIR}/pkcs7/fixtures/)
  add_custom_command(
    OUTPUT ${HARNESS_VECTORS_HEADER}
    COMMAND bash ${CMAKE_SOURCE_DIR}/qemu/embed-vectors.sh ${HARNESS_VECTORS_HEADER} ${CRYPTO_VECTORS_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/qemu/embed-vectors.sh ${CMAKE_SOURCE_DIR}/qemu/embed-cert-fixtures.sh
            ${CMAKE_SOURCE_DIR}/qemu/cert-fixtures.txt ${CMAKE_SOURCE_DIR}/qemu/embed-verdicts.sh
            ${CMAKE_SOURCE_DIR}/pkcs7/fixtures/verdicts.tsv
            ${HARNESS_CERT_FIXTURES} ${CMAKE_SOURCE_DIR}/qemu/fixtures/pss-sha256-salt8.txt
            ${CMAKE_SOURCE_DIR}/qemu/fixtures/anchor-x509.txt ${CMAKE_SOURCE_DIR}/qemu/embed_sha_vectors.awk
            ${CMAKE_SOURCE_DIR}/qemu/embed_rsa_vectors.awk ${CRYPTO_VECTORS_DIR}/nist-rsa/RSA2048-15_186-2.rsp
            ${CRYPTO_VECTORS_DIR}/nist-sha/SHA1ShortMsg.rsp ${CRYPTO_VECTORS_DIR}/nist-sha/SHA256ShortMsg.rsp
            ${CRYPTO_VECTORS_DIR}/nist-sha/SHA384ShortMsg.rsp ${CRYPTO_VECTORS_DIR}/nist-sha/SHA512ShortMsg.rsp
            ${CRYPTO_VECTORS_DIR}/debian-shim/shimx64-microsoft.p7 ${CRYPTO_VECTORS_DIR}/debian-shim/shimx64.digest
            ${CRYPTO_VECTORS_DIR}/debian-shim/microsoft-time-stamp-pca-2010.der)
  target_sources(${harness} PRIVATE ${HARNESS_VECTORS_HEADER})
  target_include_directories(${harness} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()
