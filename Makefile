# The two commands of the README: `make run` and `make test`.
PRESET ?= debug
JOBS ?= $(shell nproc)

.PHONY: deps build run test clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@echo "kiv_desktop is not built yet: there is no program to start." >&2
	@exit 1

test: build
	ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
