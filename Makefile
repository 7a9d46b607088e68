# The two entry points of the project: `make run` and `make test`.
# ccache is configured by environment so that a clone in another folder
# (CI's) reuses the compilations of this one.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

NPROC := $(shell nproc)
# Test runs start two entries more than there are cores: some entries wait
# on real time (a server's time-out, pings a second apart, a stalled frame)
# and would leave a core idle, which on two cores is half the machine.
TEST_JOBS := $(shell echo $$(( $(NPROC) + 2 )))

.PHONY: run run-fake test build-dev test-dev build-tsan test-tsan soak fuzz setup screenshots kellerwart tour

setup:
	bash scripts/setup-debian.sh

run: setup
	cmake --preset release
	cmake --build --preset release --target hammerlook
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "Hammerlook needs a display (DISPLAY or WAYLAND_DISPLAY). Without one, try: xvfb-run -a make run" >&2; \
	  exit 1; \
	fi
	./build/release/app/hammerlook

# Kellerwart, the database manager, from the same program folder.
kellerwart: setup
	cmake --preset release
	cmake --build --preset release --target kellerwart
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "Kellerwart needs a display (DISPLAY or WAYLAND_DISPLAY). Without one, try: xvfb-run -a make kellerwart" >&2; \
	  exit 1; \
	fi
	./build/release/app/kellerwart

# The real window on the fake marketplace in a temporary settings folder,
# for searching by hand ("fixture 250").
run-fake: setup
	cmake --preset release
	cmake --build --preset release --target hammerlook-fake
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "hammerlook-fake needs a display. Without one, try: xvfb-run -a make run-fake" >&2; \
	  exit 1; \
	fi
	./build/release/tools/run-fake/hammerlook-fake

# make test is its four steps in order (CI times each of them).
test: setup
	$(MAKE) --no-print-directory build-dev
	$(MAKE) --no-print-directory test-dev
	$(MAKE) --no-print-directory build-tsan
	$(MAKE) --no-print-directory test-tsan

build-dev:
	cmake --preset dev
	cmake --build --preset dev

test-dev:
	ctest --test-dir build/dev -LE soak --output-on-failure --no-tests=error -j "$(TEST_JOBS)"

build-tsan:
	cmake --preset tsan
	cmake --build --preset tsan --target tsan-tests

test-tsan:
	ctest --test-dir build/tsan -L tsan -LE soak --output-on-failure --no-tests=error -j "$(TEST_JOBS)"

# The long randomised, soak and fuzz-length runs (ctest label soak), under
# the sanitizers; each has a variant bounded to seconds that make test runs.
soak: setup
	cmake --preset dev
	cmake --build --preset dev
	ctest --test-dir build/dev -L soak --output-on-failure --no-tests=error -j "$(NPROC)"

# libFuzzer runs of every fuzz target from its seeds (clang; the libraries
# instrumented for coverage), FUZZ_SECONDS each (default 600).
fuzz: setup
	cmake --preset fuzz $(if $(FUZZ_SECONDS),-DFUZZ_SECONDS=$(FUZZ_SECONDS))
	cmake --build --preset fuzz
	ctest --test-dir build/fuzz -L fuzz -R '_soak$$' --output-on-failure --no-tests=error -j "$(NPROC)"

# Pictures of the windows for review, under a virtual X server.
screenshots: setup
	cmake --preset release
	cmake --build --preset release --target screenshot
	xvfb-run -a env QT_QPA_PLATFORM=xcb ./build/release/tools/screenshot/screenshot screenshots
	xvfb-run -a env QT_QPA_PLATFORM=xcb ./build/release/tools/screenshot/screenshot screenshots kellerwart

# The whole-application tour on the release build, offscreen: its numbered
# pictures stay in screenshots/tour/ for looking at (make test runs it on
# the dev build).
tour: setup
	cmake --preset release
	cmake --build --preset release --target hammerlook-tour
	QT_QPA_PLATFORM=offscreen ./build/release/tools/tour/hammerlook-tour screenshots/tour
