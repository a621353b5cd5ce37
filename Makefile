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
# the sanitizer build of the tests; without a display, on a virtual one. The launcher runs
# it against local stand-ins where no Kiv-Server is configured (KIV_SERVER_URL) and no
# After Effects runs (scripts/run-local.mjs). SIGTERM and SIGINT end it through its
# ordinary exit, and the stand-ins with it.
RUN_PRESET ?= release
RUN_LOCAL = node scripts/run-local.mjs --program build/$(RUN_PRESET)/src/bin/kiv_desktop/kiv_desktop
run: deps
	cmake --preset $(RUN_PRESET)
	cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target kiv_desktop kiv_fake_server
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(RUN_LOCAL); \
	else exec xvfb-run -a $(RUN_LOCAL); fi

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
