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
# A Debug build goes without the fortified functions, which need -O.
buildtype=${4:-}
# The package's own version, Debian's: the program's and a revision.
debversion=${5:-$version}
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
  for f in bin/pebblejoiner bin/pebblepack bin/pebblejoiner-demo lib/pebblejoiner/er-rondo.exe; do
    [ -x "$prefix/$f" ] || fail "$f is not installed as a program"
  done
  for page in pebblejoiner pebblepack pebblejoiner-demo; do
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
  checkpages "$prefix/share/man/man1"
  local doc=$prefix/share/doc/pebblejoiner
  for f in README copyright changelog.Debian.gz; do
    [ -f "$doc/$f" ] || fail "share/doc/pebblejoiner/$f is not installed"
  done
  checkgzip "$doc/changelog.Debian.gz"
  grep -q "^License: GPL-2+" "$doc/copyright" || fail "the copyright file names no licence"
  checkcopyright "$doc/copyright"
  # The user's README, not the developers' one about the build.
  if grep -q "build/bin\|make test\|docs/title.png" "$doc/README"; then fail "the README speaks of the build"; fi
  grep -q "pebblejoiner-demo" "$doc/README" || fail "the README does not say how to watch the sample"
  for f in notes demo.ans; do
    [ -f "$prefix/share/pebblejoiner/$f" ] || fail "share/pebblejoiner/$f is not installed"
  done
  checkshow "$prefix"

  [ "$("$prefix/bin/pebblejoiner" --version)" = "pebblejoiner $version" ] || fail "pebblejoiner --version"
  checkcompletion "$prefix"
  # The installed builder finds the installed launcher beside itself.
  local work=$tmp/work
  mkdir -p "$work"
  printf 'exit 0\n' >"$work/part1.exe"
  printf 'data' >"$work/part1a"
  printf 'driver' >"$work/vga256.bgi"
  printf 'part1.exe part1a vga256.bgi\n' >"$work/manifest"
  "$prefix/bin/pebblepack" "$work/manifest" -o "$work/er-rondo.exe" >/dev/null || fail "the installed pebblepack"
  "$prefix/bin/pebblepack" --check "$work/er-rondo.exe" >/dev/null || fail "the installed pebblepack's distribution"
  [ "$("$work/er-rondo.exe" --version)" = "pebblejoiner $version" ] || fail "the distribution's launcher"
  echo "installed into $prefix: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
}

# bash-completion finds the completions where the package puts them, under
# the prefix at $1, and they load.
checkcompletion() {
  [ -f /usr/share/bash-completion/bash_completion ] || return 0
  local specs
  specs=$(XDG_DATA_DIRS=$1/share BASH_COMPLETION_USER_DIR=$tmp/none bash -c '. "$1"
    for c in pebblepack pebblejoiner er-rondo.exe; do __load_completion $c && complete -p $c; done' \
    _ /usr/share/bash-completion/bash_completion 2>&1)
  [ "$specs" = "complete -F _pebblepack pebblepack
complete -F _pebblejoiner pebblejoiner
complete -F _pebblejoiner er-rondo.exe" ] || fail "the completions under $1 do not load: $specs"
}

# What the pages must tell a user (a word of each, as the page renders).
checkpages() {
  local joiner pack
  # Lines joined, so that a phrase the page wraps is still found.
  joiner=$(MANWIDTH=200 man -l "$1/pebblejoiner.1.gz" 2>/dev/null | tr -s '[:space:]' ' ')
  pack=$(MANWIDTH=200 man -l "$1/pebblepack.1.gz" 2>/dev/null | tr -s '[:space:]' ' ')
  for word in --list --check "--extract DIR" "-h, --help" "128+N" SIGPIPE "real-time signals" TMPDIR PATH DISPLAY \
    WAYLAND_DISPLAY COLORTERM LC_ALL COMSPEC PEBBLEJOINER_WITHOUT pebblejoiner-demo; do
    grep -qF -- "$word" <<<"$joiner" || fail "pebblejoiner(1) does not mention $word"
  done
  for word in "256 entries" 32-bit "replaced whole or not at all" "a symbolic link is therefore" \
    "--extract FILE [NAME...]" "Quiet:" "Verbose:" "said to be cut short"; do
    grep -qF -- "$word" <<<"$pack" || fail "pebblepack(1) does not mention $word"
  done
}

# The window's glyphs are console-setup-linux's VGA16 fonts, made from
# u_vga16.bdf: the copyright names that source and carries its notice.
checkcopyright() {
  grep -q "^Files: font8x16.cpp" "$1" || fail "the copyright has no stanza for the window's font"
  grep -q "^Copyright: 2000, 2001 Dmitry Bolkhovityanov" "$1" || fail "the font's stanza names the wrong source"
  grep -q "u_vga16.bdf" "$1" || fail "the copyright does not name u_vga16.bdf"
  grep -q "^License: MIT-u-vga16$" "$1" || fail "the font's licence is not given"
  grep -q "^ Except as contained in this notice, the name of Dmitry Bolkhovityanov" "$1" ||
    fail "the font's notice is not carried whole"
  if grep -qi "unifont" "$1"; then fail "the copyright still names Unifont"; fi
  for lib in "Files: libdeflate/\*" "Files: zlib/\*" "GCC-Runtime-Library-Exception"; do
    grep -q "$lib" "$1" || fail "the copyright lacks $lib"
  done
}

# The sample that comes installed is sound, and pebblejoiner-demo plays it in
# a temporary folder of its own that it removes: here without a terminal, so
# the launcher says so and ends with 1.
checkshow() {
  local show=$1/lib/pebblejoiner/er-rondo.exe
  local said
  said=$("$show" --check) || fail "the sample fails its check: $said"
  grep -q "match the table and their checksums" <<<"$said" || fail "the sample's check says: $said"
  local runs=$tmp/runs
  mkdir -p "$runs"
  local rc=0
  TMPDIR=$runs "$1/bin/pebblejoiner-demo" </dev/null >/dev/null 2>"$tmp/demo.err" || rc=$?
  [ "$rc" = 1 ] || fail "pebblejoiner-demo without a terminal ended with $rc: $(cat "$tmp/demo.err")"
  grep -q "no display" "$tmp/demo.err" || fail "pebblejoiner-demo said: $(cat "$tmp/demo.err")"
  [ -z "$(ls -A "$runs")" ] || fail "pebblejoiner-demo left $(ls -A "$runs")"
}

# The sizes of an application's icon that the icon theme asks for.
ICON_SIZES=(16 22 24 32 48 64 128 256)
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
appid=$(sed -n 's/^set(PEBBLE_APP_ID \([^ )]*\))$/\1/p' "$source/CMakeLists.txt")

# A PNG's width and height, from its header.
pngsize() {
  local words
  words=$(od -An -tu1 -j16 -N8 "$1")
  read -r a b c d e f g h <<<"$words"
  echo "$(((a << 24) | (b << 16) | (c << 8) | d))x$(((e << 24) | (f << 16) | (g << 8) | h))"
}

# On the desktop: the menu's entry starts pebblejoiner-demo with no
# terminal and the icon drawn at every size; the AppStream data names that
# entry and shows the README's two pictures at their sizes. Both validate.
checkdesktop() {
  local entry=$1/share/applications/$appid.desktop meta=$1/share/metainfo/$appid.metainfo.xml
  [ -f "$entry" ] || fail "no desktop entry $appid.desktop"
  desktop-file-validate "$entry" || fail "the desktop entry does not validate"
  for line in "Name=Embers Rondo" "Exec=pebblejoiner-demo" "Icon=$appid" "Terminal=false" "StartupWMClass=pebblejoiner"; do
    grep -qx "$line" "$entry" || fail "the desktop entry lacks $line"
  done
  local size
  for size in "${ICON_SIZES[@]}"; do
    local icon=$1/share/icons/hicolor/${size}x${size}/apps/$appid.png
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    [ "$(pngsize "$icon")" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $(pngsize "$icon")"
  done
  [ -f "$meta" ] || fail "no AppStream data $appid.metainfo.xml"
  local said
  said=$(appstreamcli validate --no-net --pedantic "$meta" 2>&1) || { echo "$said"; fail "the AppStream data does not validate"; }
  grep -q "<launchable type=\"desktop-id\">$appid.desktop</launchable>" "$meta" ||
    fail "the AppStream data names another desktop entry"
  for picture in title loading; do
    local png=$source/docs/$picture.png
    grep -q "docs/$picture.png" "$source/README.md" || fail "the README shows no docs/$picture.png"
    local wh
    wh=$(pngsize "$png")
    grep -q "width=\"${wh%x*}\" height=\"${wh#*x}\">https://.*/docs/$picture.png</image>" "$meta" ||
      fail "the AppStream data does not show docs/$picture.png at $wh"
  done
}

checkpackage() {
  for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps installs it)"
  done
  cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
  local deb
  deb=$(find "$tmp/pkg" -maxdepth 1 -name 'pebblejoiner_*.deb')
  [ -n "$deb" ] || { cat "$tmp/cpack.log"; fail "cpack made no .deb"; }
  [ "$(basename "$deb")" = "pebblejoiner_${debversion}_$(dpkg --print-architecture).deb" ] || fail "named $deb"
  grep -q "^CPack: - package: .*/pebblejoiner-dbgsym_${debversion}_.*\.deb generated\.$" "$tmp/cpack.log" ||
    { cat "$tmp/cpack.log"; fail "cpack does not say that it made the debug symbols"; }

  local info
  info=$(dpkg-deb -I "$deb")
  echo "$info"
  for field in "Package: pebblejoiner" "Version: $debversion" "Section: misc" "Priority: optional"; do
    grep -q "^ $field\$" <<<"$info" || fail "the control data lacks '$field'"
  done
  # The Maintainer is the project's team, as the copyright's Upstream-Contact
  # names it, at an address that reaches it.
  local maintainer contact
  maintainer=$(sed -n 's/^ Maintainer: //p' <<<"$info")
  contact=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/pebblejoiner/copyright | sed -n 's/^Upstream-Contact: //p')
  [ -n "$maintainer" ] && [ "$maintainer" = "$contact" ] ||
    fail "the Maintainer '$maintainer' is not the Upstream-Contact '$contact'"
  if grep -q "\.invalid>" <<<"$maintainer"; then fail "the Maintainer has no address: $maintainer"; fi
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
  for lib in libsdl2-2.0-0 libchafa0 libvterm0 libx11-6; do
    grep -q "\b$lib\b" <<<"$depends" && fail "Depends names $lib: $depends"
    grep -q "\b$lib\b" <<<"$recommends" || fail "Recommends lacks $lib: $recommends"
  done

  local contents expected
  contents=$(dpkg-deb -c "$deb")
  expected="./usr/bin/pebblejoiner ./usr/bin/pebblepack ./usr/bin/pebblejoiner-demo
./usr/lib/pebblejoiner/er-rondo.exe ./usr/share/pebblejoiner/notes ./usr/share/pebblejoiner/demo.ans
./usr/share/doc/pebblejoiner/README ./usr/share/doc/pebblejoiner/changelog.Debian.gz ./usr/share/doc/pebblejoiner/copyright
./usr/share/man/man1/pebblejoiner.1.gz ./usr/share/man/man1/pebblepack.1.gz ./usr/share/man/man1/pebblejoiner-demo.1.gz
./usr/share/applications/$appid.desktop ./usr/share/metainfo/$appid.metainfo.xml
./usr/share/bash-completion/completions/pebblepack ./usr/share/bash-completion/completions/pebblejoiner
./usr/share/bash-completion/completions/er-rondo.exe"
  for size in "${ICON_SIZES[@]}"; do expected+=" ./usr/share/icons/hicolor/${size}x${size}/apps/$appid.png"; done
  expected=$(tr ' ' '\n' <<<"$expected" | sort)
  # A link is listed as "NAME -> TARGET".
  [ "$(awk '{ n = $(NF - 1) == "->" ? $(NF - 2) : $NF } n !~ /\/$/ { print n }' <<<"$contents" | sort)" = "$expected" ] ||
    { echo "$contents"; fail "the package holds other files than these: $expected"; }
  if grep -v " root/root " <<<"$contents"; then fail "files not owned by root"; fi

  # Unpacked as dpkg would, the sample checks clean and the copyright is true.
  dpkg-deb -x "$deb" "$tmp/root"
  checkcopyright "$tmp/root/usr/share/doc/pebblejoiner/copyright"
  checkshow "$tmp/root/usr"
  checkdesktop "$tmp/root/usr"
  checkcompletion "$tmp/root/usr"

  # The debugging information is not lost: pebblejoiner-dbgsym holds it for
  # each program, where gdb looks for it by the program's build ID.
  local dbgsym=$tmp/pkg/pebblejoiner-dbgsym_${debversion}_$(dpkg --print-architecture).deb
  [ -f "$dbgsym" ] || fail "cpack made no debug-symbols package"
  grep -q "^ Depends: pebblejoiner (= $debversion)$" <<<"$(dpkg-deb -I "$dbgsym")" ||
    fail "the debug symbols do not depend on their package"
  dpkg-deb -x "$dbgsym" "$tmp/dbg"
  local program id
  for program in usr/bin/pebblejoiner usr/bin/pebblepack usr/lib/pebblejoiner/er-rondo.exe; do
    id=$(LC_ALL=C readelf -n "$tmp/root/$program" | sed -n 's/.*Build ID: //p')
    [ -n "$id" ] || fail "$program has no build ID"
    local debug=$tmp/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [ -f "$debug" ] || fail "no debug symbols for $program ($id)"
    grep -q "\.debug_info" <<<"$(readelf -SW "$debug")" || fail "the debug symbols of $program hold no .debug_info"
  done

  local report
  report=$(lintian --fail-on error --pedantic --display-info "$deb" "$dbgsym" 2>&1) ||
    { echo "$report"; fail "lintian reports errors"; }
  echo "lintian: ${report:-nothing to report}"
  # Every program is built with Debian's hardening flags.
  local unhardened
  unhardened=$(grep "hardening-" <<<"$report" || true)
  [ "$buildtype" = Debug ] && unhardened=$(grep -v "hardening-no-fortify-functions" <<<"$unhardened" || true)
  [ -z "$unhardened" ] || fail "lintian finds a program built without hardening: $unhardened"
  local elf syms
  for elf in usr/bin/pebblejoiner usr/bin/pebblepack usr/lib/pebblejoiner/er-rondo.exe; do
    # Read whole before grep -q, which would end a pipe's writer early.
    grep -q "FLAGS.*BIND_NOW" <<<"$(readelf -d "$tmp/root/$elf")" || fail "$elf is not linked with bind-now"
    grep -q "GNU_RELRO" <<<"$(readelf -lW "$tmp/root/$elf")" || fail "$elf has no RELRO"
    syms=$(nm -D "$tmp/root/$elf")
    grep -q "__stack_chk_fail" <<<"$syms" || fail "$elf has no stack protector"
    [ "$buildtype" = Debug ] || grep -qE "__[a-z]+_chk@" <<<"$syms" || fail "$elf calls no fortified function"
  done
}

case "$mode" in
  install) checkinstall ;;
  package) checkpackage ;;
  *) fail "usage: package_test.sh install|package BUILD VERSION [BUILDTYPE [DEBIAN_VERSION]]" ;;
esac
