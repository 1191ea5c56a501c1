#!/usr/bin/env bash
# Every test file under the given folders runs in this build's suite. A test
# file is one whose name makes it one: a GoogleTest source (*_test.cpp,
# *_test.c), a pytest file (test_*.py), and any script (*.sh, *.py, *.cmake)
# under tests/ but tests/support/, since scripts run only when a test names
# them. The rest are helpers: headers and other sources, which a test
# program's build needs and fails without, tests/support/, pytest's
# conftest.py, and the consumer projects' files, which a test builds.
# A script or pytest file runs when a test's command line or environment
# names it; a GoogleTest source when a program built from it (SOURCES, lines
# "program<TAB>source") is so named. Files come from the source tree as it is
# now, so a new one counts before any configure.
#   check_test_files_run.sh CTEST BUILD SOURCES ROOT FOLDER... [--except FOLDER]...
set -euo pipefail
ctest=$1 build=$2 sources=$3 root=$4
shift 4
folders=() except=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--except" ]; then
    except+=("$root/$2")
    shift 2
  else
    folders+=("$root/$1")
    shift
  fi
done

# Every absolute path the suite's tests name, one a line.
named=$("$ctest" --test-dir "$build" --show-only=json-v1 | grep -oE '/[^"\\ ;:=,]+' | sort -u)
names() { grep -qxF -- "$1" <<<"$named"; }

is_test_file() {
  local path=$1 name=${1##*/}
  case "$name" in
    *_test.cpp | *_test.c | test_*.py) return 0 ;;
  esac
  case "$path" in
    "$root"/tests/support/*) return 1 ;;
    "$root"/tests/*.sh | "$root"/tests/*.py | "$root"/tests/*.cmake) return 0 ;;
  esac
  return 1
}

runs() {
  local path=$1 program
  case "$path" in
    *.cpp | *.c)
      while IFS=$'\t' read -r program source; do
        [ "$source" = "$path" ] && names "$program" && return 0
      done <"$sources"
      return 1
      ;;
  esac
  names "$path"
}

missing=()
while IFS= read -r path; do
  for skipped in "${except[@]}"; do
    [[ "$path" == "$skipped"/* ]] && continue 2
  done
  is_test_file "$path" || continue
  runs "$path" || missing+=("${path#"$root"/}")
done < <(find "${folders[@]}" -type f | sort)

if [ ${#missing[@]} -gt 0 ]; then
  printf 'no test runs %s\n' "${missing[@]}"
  exit 1
fi
echo "every test file runs: ${folders[*]#"$root"/}"
