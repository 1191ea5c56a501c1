#!/usr/bin/env bash
# Holds the README's and docs/'s commands to the tree they are run in: every
# path under build/ they name is one the build makes (or, for another make
# target's output, one that target names), every `make` target exists,
# every package file carries this version, and every GoogleTest filter
# selects at least one case, as GoogleTest itself would pass a filter that
# selects none.
#   check_docs_commands.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3
cd "$source_dir"
docs=(README.md docs/*.md)
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Where the targets other than plain `make` put what they make.
makers=(Makefile CMakePresets.json scripts/*.sh bench/*.cpp bench/*.py cmake/*.cmake tests/windows/*)
arch=$(dpkg --print-architecture)
checked=0
while read -r path; do
  path=${path%/}
  inside=${path#build/}
  checked=$((checked + 1))
  if [[ $path == *.deb ]]; then
    [[ $(basename "$path") =~ ^[a-z0-9-]+_${version//./\\.}_${arch}\.deb$ ]] \
      || fail "$path: not a package file of version $version for $arch"
  elif [[ $path == *.zip ]]; then
    [ "$(basename "$path")" = "fifo-setup-$version-win64.zip" ] || fail "$path: not the ZIP of version $version"
  elif [ -e "$build/$inside" ] || grep -qF -- "$path" "${makers[@]}"; then
    :
  elif [[ $path =~ ^build/(windows|demo|bench)/ ]] && grep -qF -- "$(basename "$path")" "${makers[@]}"; then
    :
  else
    fail "$path: named in $(grep -lF -- "$path" "${docs[@]}" | paste -sd ' '), made by nothing"
  fi
done < <(grep -ohE 'build/[A-Za-z0-9_./-]+[A-Za-z0-9_/-]' "${docs[@]}" | sort -u)
echo "paths under build/: $checked checked"

targets=$(sed -n 's/^\([a-z-]*\):.*/\1/p' Makefile)
while read -r target; do
  grep -qx -- "$target" <<<"$targets" || fail "make $target: no such target"
done < <(grep -ohE '`make [a-z-]+`|^make [a-z-]+' "${docs[@]}" | sed 's/`//g; s/^make //' | sort -u)

filters=0
while read -r line; do
  environment=()
  read -r -a words <<<"$line"
  index=0
  while [[ ${words[$index]} == [A-Z_]*=* ]]; do
    environment+=("${words[$index]}")
    index=$((index + 1))
  done
  program=${words[$index]#build/}
  filter=$(sed -n "s/.*--gtest_filter='\\([^']*\\)'.*/\\1/p" <<<"$line")
  listed=$(cd "$build" && env "${environment[@]}" "./$program" --gtest_list_tests "--gtest_filter=$filter" 2>&1) \
    || fail "$line: the program failed: $listed"
  count=$(grep -c '^  ' <<<"$listed" || true)
  [ "$count" -gt 0 ] || fail "$line: the filter selects no case"
  echo "$filter: $count cases"
  filters=$((filters + 1))
done < <(grep -hE -- "--gtest_filter=" "${docs[@]}")
echo "GoogleTest filters: $filters checked"
[ "$filters" -gt 0 ] || fail "no filter found to check"

[ "$failures" -eq 0 ] || exit 1
echo "the documented commands hold"
