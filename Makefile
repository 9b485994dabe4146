# Thin front end over the CMake presets. `make` builds the driver image and the host tools;
# `make run` is the product's main job; `make test` runs every test suite.
JOBS ?= $(shell nproc)

.PHONY: all setup firmware firmware-aa64 host host-asan host-fuzz run run-aa64 secure-boot edk2 edk2-run test bench fuzz fuzz-smoke install clean

all: firmware host

setup:
	@bash scripts/setup.sh

firmware: setup
	@bash scripts/configure-preset.sh firmware
	@cmake --build --preset firmware -j $(JOBS)

host: setup
	@bash scripts/configure-preset.sh host
	@cmake --build --preset host -j $(JOBS)

host-asan: setup
	@bash scripts/configure-preset.sh host-asan
	@cmake --build --preset host-asan -j $(JOBS)

host-fuzz: setup
	@bash scripts/configure-preset.sh host-fuzz
	@cmake --build --preset host-fuzz -j $(JOBS)

run: firmware host
	@bash scripts/run.sh

# The same driver for AArch64 (build/bin/CryptoService.aa64.efi), in Debian's AAVMF under
# qemu-system-aarch64 -M virt with TCG: the same scenario at boot and after SetVirtualAddressMap.
firmware-aa64: setup
	@bash scripts/configure-preset.sh firmware-aa64
	@cmake --build --preset firmware-aa64 -j $(JOBS)

run-aa64: firmware-aa64
	@bash scripts/run.sh --aa64

# Debian's Secure Boot OVMF and the driver on the same images and key-database updates.
secure-boot: firmware host
	@bash qemu/run-secure-boot.sh

# OVMF built from Debian's edk2 source package with our trust-anchor PEIM and the driver in its flash,
# as OvmfPkgX64 and as OvmfPkgIa32X64.
edk2: firmware
	@bash scripts/build-edk2.sh

# That firmware booted with the harness alone, in both layouts: the DXE dispatcher starts the driver, the
# PEIM made its HOB.
edk2-run: edk2
	@bash qemu/run-harness.sh --work build/qemu/edk2-run-OvmfPkgX64 --edk2-platform OvmfPkgX64
	@bash qemu/run-harness.sh --work build/qemu/edk2-run-OvmfPkgIa32X64 --edk2-platform OvmfPkgIa32X64

test: firmware firmware-aa64 host host-asan edk2
	@ctest --preset host -j $(JOBS)
	@ctest --preset host-asan -j $(JOBS)

bench: host
	@build/bin/cryptosvc-bench

# Every fuzz target for FUZZ_SECONDS each (fuzz/README.md); the smoke run is CI's.
FUZZ_SECONDS ?= 600
fuzz: host-fuzz
	@bash fuzz/run.sh --seconds $(FUZZ_SECONDS)

fuzz-smoke: host-fuzz
	@bash fuzz/run.sh --seconds 30

# cryptosvc, its bash completion and its man page, the last two printed by cryptosvc itself from
# the option tables it parses with. DESTDIR is prepended for staged installs.
PREFIX ?= /usr/local
install: host
	install -D -m 755 build/bin/cryptosvc $(DESTDIR)$(PREFIX)/bin/cryptosvc
	install -d $(DESTDIR)$(PREFIX)/share/bash-completion/completions $(DESTDIR)$(PREFIX)/share/man/man1
	build/bin/cryptosvc --print-bash-completion > $(DESTDIR)$(PREFIX)/share/bash-completion/completions/cryptosvc
	build/bin/cryptosvc --print-man-page > $(DESTDIR)$(PREFIX)/share/man/man1/cryptosvc.1

# Everything built; the unpacked LibTomMath (build/third_party) and edk2 tree with its OVMF build
# (build/edk2) stay, so no download or platform build is repeated.
clean:
	rm -rf build/host build/host-asan build/host-fuzz build/firmware build/firmware-aa64 build/bin build/qemu
