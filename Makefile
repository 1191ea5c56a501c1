# Entry points on a fresh Debian machine; each installs what it lacks first.
#   make        the whole Linux build in build/: fifo-setup, fifo-capture and
#               fifo-emulate in build/bin/ with the tests and the benchmark,
#               the simulated driver in build/sim/, Python in build/python/
#   make demo   fifo-setup alone in build/demo/bin/, run against the simulated
#               driver with the device attached
#   make test   build and run every test, the locking under Clang's
#               thread-safety analysis, every test again under the sanitizers,
#               then the Windows suite under Wine; one line a suite, the
#               failures in full, one summary line; all of it in build/test.log
#   make bench  print the timing figures and write build/bench/figures.json
#   make windows  cross-build fifo-setup.exe, its simulated FTD2XX.dll and the ZIP
#   make package  the Debian packages fifo-setup, libfifo-setup-dev, fifo-emulate and
#               python3-fifo-setup in build/
#   make wheel  the Python package's wheel, for a virtual environment, in build/wheel/
.PHONY: all deps build demo test bench windows package wheel clean

all: build

# Each command first installs what it needs and nothing more, all of it at
# once, so a user who must ask an administrator asks once.
deps:
	@scripts/install-deps.sh --for make

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default >build/build.log 2>&1 || { cat build/build.log; exit 1; }

# The tools alone, in a tree of their own: the demo needs no test library.
demo:
	@scripts/install-deps.sh --for demo
	@cmake --preset demo >/dev/null
	@cmake --build --preset demo >build/demo/build.log 2>&1 || { cat build/demo/build.log; exit 1; }
	@serial=$$(sed -n 's/^FIFO_SETUP_DEVICE_SERIAL:[A-Z]*=//p' build/demo/CMakeCache.txt) && \
	  LD_LIBRARY_PATH=build/demo/sim FIFO_SIM_SCENARIO="device=$$serial" build/demo/bin/fifo-setup

# The suites' results, read back for the one line that ends the run, pass or
# fail, and the log of everything they printed. Every test must run, and a
# skipped one fails the run, except those that need root when make test runs
# as another user.
TEST_RESULTS := build/test-results
TEST_LOG := build/test.log
ROOT_ONLY_TESTS := ^(EmulatedChipTest\.AccessRefusedNamesTheUdevRule|DeviceListTest\.ChipTheUserMayNotOpenIsListedFromItsDescriptor(/inprocess)?)$$

test:
	@scripts/install-deps.sh --for test
	@if [ "$$(id -u)" -eq 0 ]; then may_skip=; else may_skip='$(ROOT_ONLY_TESTS)'; fi; \
	  MAKE='$(MAKE)' scripts/run-tests.sh $(TEST_RESULTS) $(TEST_LOG) $${may_skip:+--may-skip "$$may_skip"}

windows:
	@scripts/install-deps.sh --for windows
	@$(MAKE) --no-print-directory build
	@cmake --preset windows >/dev/null
	cmake --build --preset windows
	cd build/windows && cpack -G ZIP >/dev/null && ls fifo-setup-*-win64.zip

package:
	@scripts/install-deps.sh --for package
	@$(MAKE) --no-print-directory build
	@cd build && { cpack -G DEB >package.log 2>&1 || { cat package.log; exit 1; }; } && ls "$$PWD"/fifo-setup_*.deb "$$PWD"/libfifo-setup-dev_*.deb "$$PWD"/fifo-emulate_*.deb \
	  "$$PWD"/python3-fifo-setup_*.deb

wheel:
	@scripts/install-deps.sh --for wheel
	@$(MAKE) --no-print-directory build
	@cmake --build --preset default --target fifo_python_wheel >build/wheel.log 2>&1 || { cat build/wheel.log; exit 1; }
	@ls "$$PWD"/build/wheel/fifo_setup-*.whl

bench:
	@scripts/install-deps.sh --for bench
	@$(MAKE) --no-print-directory build
	build/bin/fifo_bench

clean:
	rm -rf build
