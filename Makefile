# The two commands of the README: `make run` and `make test`.
PRESET ?= debug
JOBS ?= $(shell nproc)

.PHONY: deps build run test clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# Opens the main window; without a display, on a virtual one.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then build/$(PRESET)/src/bin/kiv_desktop/kiv_desktop; \
	else xvfb-run -a build/$(PRESET)/src/bin/kiv_desktop/kiv_desktop; fi

test: build
	ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build
