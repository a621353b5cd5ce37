# The two commands of the README: `make run` and `make test`.
PRESET ?= debug
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# Opens the main window from the optimised build in its own folder (build/release), never
# the sanitizer build of the tests; without a display, on a virtual one. SIGTERM and SIGINT
# end it through its ordinary exit.
RUN_PRESET ?= release
run: deps
	cmake --preset $(RUN_PRESET)
	cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target kiv_desktop
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec build/$(RUN_PRESET)/src/bin/kiv_desktop/kiv_desktop; \
	else exec xvfb-run -a build/$(RUN_PRESET)/src/bin/kiv_desktop/kiv_desktop; fi

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# Every benchmark program, from an optimised build; each prints the figure its issue names.
bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@while read -r program; do \
	  [ -n "$$program" ] || continue; \
	  echo "== $$program"; \
	  find build/release/bench -name "$$program" -type f -executable -exec {} \; || exit 1; \
	done < build/release/benchmarks.txt

clean:
	rm -rf build
