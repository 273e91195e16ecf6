#!/usr/bin/env bash
# The project as a Debian user meets it. "install BUILD": cmake --install into
# a fresh prefix puts the programs, their manual pages and the documentation
# where Debian keeps them, and the installed tools work together. "package
# BUILD": cpack makes a .deb whose control data, contents and lintian's
# judgement are checked. Exit code 77 (skipped) when a tool it needs is not
# installed: scripts/install-deps installs them.
set -euo pipefail

mode=$1
build=$2
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIPPED: $*" >&2
  exit 77
}

# A gzip file made with -n carries no name and no time stamp.
checkgzip() {
  gzip -t "$1" || fail "$1 is not gzip"
  local head
  head=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "${head:6:10}" = "0000000000" ] || fail "$1 carries a name or a time stamp (gzip without -n): $head"
}

checkinstall() {
  local prefix=$tmp/prefix
  cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }
  for f in bin/pebblejoiner bin/pebblepack; do
    [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
  done
  for page in pebblejoiner pebblepack; do
    local gz=$prefix/share/man/man1/$page.1.gz
    [ -f "$gz" ] || fail "the manual page $page.1.gz is not installed"
    checkgzip "$gz"
    # The page renders without a warning from man or groff, as lintian asks.
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1 has warnings: $warnings"
    local text
    text=$(MANWIDTH=80 man -l "$gz" 2>/dev/null)
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLE; do
      grep -q "^$section" <<<"$text" || fail "$page.1 has no section $section"
    done
  done
  local doc=$prefix/share/doc/pebblejoiner
  for f in README.md copyright changelog.gz; do
    [ -f "$doc/$f" ] || fail "share/doc/pebblejoiner/$f is not installed"
  done
  checkgzip "$doc/changelog.gz"
  grep -q "^License: GPL-2+" "$doc/copyright" || fail "the copyright file names no licence"

  [ "$("$prefix/bin/pebblejoiner" --version)" = "pebblejoiner $version" ] || fail "pebblejoiner --version"
  # The installed builder finds the installed launcher beside itself.
  local work=$tmp/work
  mkdir -p "$work"
  printf 'exit 0\n' >"$work/part1.exe"
  printf 'data' >"$work/part1a"
  printf 'driver' >"$work/vga256.bgi"
  printf 'part1.exe part1a vga256.bgi\n' >"$work/manifest"
  "$prefix/bin/pebblepack" "$work/manifest" -o "$work/er-rondo.exe" >/dev/null || fail "the installed pebblepack"
  "$prefix/bin/pebblepack" --check "$work/er-rondo.exe" >/dev/null || fail "the installed pebblepack's distribution"
  [ "$("$work/er-rondo.exe" --version)" = "er-rondo.exe $version" ] || fail "the distribution's launcher"
  echo "installed into $prefix: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
}

checkpackage() {
  for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
  done
  cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
  local deb
  deb=$(find "$tmp/pkg" -maxdepth 1 -name 'pebblejoiner_*.deb')
  [ -n "$deb" ] || { cat "$tmp/cpack.log"; fail "cpack made no .deb"; }
  [ "$(basename "$deb")" = "pebblejoiner_${version}_$(dpkg --print-architecture).deb" ] || fail "named $deb"

  local info
  info=$(dpkg-deb -I "$deb")
  echo "$info"
  for field in "Package: pebblejoiner" "Version: $version" "Section: misc" "Priority: optional"; do
    grep -q "^ $field\$" <<<"$info" || fail "the control data lacks '$field'"
  done
  # The dependencies are found from the programs, not written by hand.
  local depends
  depends=$(sed -n 's/^ Depends: //p' <<<"$info")
  for lib in libc6 libstdc++6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
  done
  # The CRC-32 is linked in whole.
  if grep -q "\blibdeflate" <<<"$depends"; then fail "Depends names libdeflate: $depends"; fi
  # SDL2, libchafa and libvterm are opened at run time: recommended, not
  # required.
  local recommends
  recommends=$(sed -n 's/^ Recommends: //p' <<<"$info")
  for lib in libsdl2-2.0-0 libchafa0 libvterm0; do
    grep -q "\b$lib\b" <<<"$depends" && fail "Depends names $lib: $depends"
    grep -q "\b$lib\b" <<<"$recommends" || fail "Recommends lacks $lib: $recommends"
  done

  local contents expected
  contents=$(dpkg-deb -c "$deb")
  expected="./usr/bin/pebblejoiner ./usr/bin/pebblepack ./usr/share/doc/pebblejoiner/README.md
./usr/share/doc/pebblejoiner/changelog.gz ./usr/share/doc/pebblejoiner/copyright
./usr/share/man/man1/pebblejoiner.1.gz ./usr/share/man/man1/pebblepack.1.gz"
  expected=$(tr ' ' '\n' <<<"$expected" | sort)
  [ "$(awk '$NF !~ /\/$/ {print $NF}' <<<"$contents" | sort)" = "$expected" ] ||
    { echo "$contents"; fail "the package holds other files than these: $expected"; }
  if grep -v " root/root " <<<"$contents"; then fail "files not owned by root"; fi

  local report
  report=$(lintian --fail-on error "$deb" 2>&1) || { echo "$report"; fail "lintian reports errors"; }
  echo "lintian: ${report:-nothing to report}"
}

case "$mode" in
  install) checkinstall ;;
  package) checkpackage ;;
  *) fail "usage: package_test.sh install|package BUILD VERSION" ;;
esac
