# Thin front end over the CMake presets. `make` builds the driver image and the host tools;
# `make run` is the product's main job; `make test` runs every test suite.
JOBS ?= $(shell nproc)

.PHONY: all setup firmware host host-asan run test bench clean

all: firmware host

setup:
	@bash scripts/setup.sh

firmware: setup
	@cmake --preset firmware >/dev/null
	@cmake --build --preset firmware -j $(JOBS)

host: setup
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

host-asan: setup
	@cmake --preset host-asan >/dev/null
	@cmake --build --preset host-asan -j $(JOBS)

run: firmware host
	@bash scripts/run.sh

test: firmware host host-asan
	@ctest --preset host -j $(JOBS)
	@ctest --preset host-asan -j $(JOBS)

bench: host
	@build/bin/cryptosvc-bench

clean:
	rm -rf build/host build/host-asan build/firmware build/bin
