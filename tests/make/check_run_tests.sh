#!/usr/bin/env bash
# scripts/run-tests.sh, the body of make test, over stand-ins for CMake,
# CTest and make that pass or fail as each case asks: a line a suite and the
# summary when all pass; the failed tests' output, or the compiler's error
# without the build's progress, when one fails, the run then stopping with
# status 1; a skipped test failing the run unless it may be skipped.
set -euo pipefail
run_tests=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
if [ "$1" = "--build" ]; then
  echo "[1/2] Building CXX object reader.cpp.o"
  if [ "$3" = "${FAIL_BUILD:-}" ]; then
    echo "FAILED: reader.cpp.o"
    echo "reader.cpp:12:5: error: 'count' was not declared in this scope"
    echo "ninja: build stopped: subcommand failed."
    exit 1
  fi
  echo "[2/2] Linking CXX executable reader"
else
  echo "-- Configuring done"
fi
STUB
# ctest --preset SUITE --output-junit FILE ...: two tests, the second
# failing or skipped as FAIL_TESTS or SKIP_TESTS name the suite.
cat >"$work/bin/ctest" <<'STUB'
#!/usr/bin/env bash
suite=$2 junit=$4
status=run failures=0 skipped=0
[ "$suite" = "${FAIL_TESTS:-}" ] && status=fail failures=1
[ "$suite" = "${SKIP_TESTS:-}" ] && status=notrun skipped=1
cat >"$junit" <<XML
<testsuite name="(empty)"
	tests="2"
	failures="$failures"
	disabled="0"
	skipped="$skipped"
	>
	<testcase name="Opens" classname="Opens" time="0.1" status="run">
		<system-out>Opens in $suite said this</system-out>
	</testcase>
	<testcase name="Reads" classname="Reads" time="0.1" status="$status">
		<system-out>Reads in $suite said this</system-out>
	</testcase>
</testsuite>
XML
echo "100% tests passed"
[ "$failures" -eq 0 ]
STUB
cat >"$work/bin/make" <<'STUB'
#!/usr/bin/env bash
echo "the Windows build"
STUB
chmod +x "$work/bin/"*

# Runs the case; its output, the seconds taken left out, in $printed.
run_case() {
  local want_status=$1
  shift
  set +e
  printed=$(cd "$work" && env PATH="$work/bin:$PATH" MAKE=make "$@" "$run_tests" results build/test.log 2>&1 |
    sed 's/([0-9]* s)/(T s)/')
  local status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq "$want_status" ] || { printf 'FAILED: exited %s, printed:\n%s\n' "$status" "$printed"; exit 1; }
}
expect() {
  [ "$printed" = "$1" ] || { printf 'FAILED: printed:\n%s\nwanted:\n%s\n' "$printed" "$1"; exit 1; }
}
head_line="make test: each suite's whole output goes to build/test.log"

run_case 0 env
expect "$head_line
default:       2 tests, 2 passed (T s)
thread-safety: built (T s)
sanitize:      2 tests, 2 passed (T s)
windows:       2 tests, 2 passed (T s)
make test: passed: 6 of 6 tests passed, 0 failed (default 2, sanitize 2, windows 2); the whole output is in build/test.log"
grep -q "^\[2/2\] Linking" "$work/build/test.log" || { echo "FAILED: the log lacks the build's output"; exit 1; }

run_case 1 env FAIL_BUILD=sanitize
expect "$head_line
default:       2 tests, 2 passed (T s)
thread-safety: built (T s)
sanitize:      FAILED (T s)
---- sanitize: this failed: cmake --build --preset sanitize ----
FAILED: reader.cpp.o
reader.cpp:12:5: error: 'count' was not declared in this scope
ninja: build stopped: subcommand failed.
make test: FAILED: 2 of 2 tests passed, 0 failed (default 2); never ran: sanitize windows; the whole output is in build/test.log"

run_case 1 env FAIL_TESTS=default
expect "$head_line
default:       2 tests, 1 passed, 1 failed (T s)
---- default: Reads failed ----
Reads in default said this
make test: FAILED: 1 of 2 tests passed, 1 failed (default 2 (1 failed)); never ran: sanitize windows; the whole output is in build/test.log"

run_case 1 env SKIP_TESTS=windows
expect "$head_line
default:       2 tests, 2 passed (T s)
thread-safety: built (T s)
sanitize:      2 tests, 2 passed (T s)
windows:       2 tests, 1 passed, 1 skipped (T s)
---- windows: Reads skipped ----
Reads in windows said this
make test: FAILED: 5 of 6 tests passed, 0 failed, 1 not run (default 2, sanitize 2, windows 2); skipped: windows:Reads; the whole output is in build/test.log"
printed=$(cd "$work" && env PATH="$work/bin:$PATH" SKIP_TESTS=windows "$run_tests" results build/test.log \
  --may-skip '^Reads$' | tail -n 1) || { echo "FAILED: a test that may be skipped failed the run"; exit 1; }
expect "make test: passed: 5 of 6 tests passed, 0 failed, 1 skipped as this machine cannot run them (default 2, sanitize 2, windows 2); the whole output is in build/test.log"
echo "make test runs every suite quietly"
