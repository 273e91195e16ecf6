#!/usr/bin/env bash
# Tab completion of pebblepack and of the launcher, as bash-completion loads
# it by the command's name from where the package installs it: each line of
# the table is the words bash hands the completion, split as bash splits
# them ('=' a word of its own), and what it offers.
# Usage: completion_test.sh COMPLETIONS_DIR BIN_DIR
set -uo pipefail
source_dir=$1
bin=$2
loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || { echo "bash-completion is not installed (scripts/install-deps)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The installed layout: XDG_DATA_DIRS/bash-completion/completions/COMMAND.
share=$tmp/share/bash-completion/completions
mkdir -p "$share"
ln -s "$source_dir/pebblepack" "$source_dir/pebblejoiner" "$share/"
ln -s pebblejoiner "$share/er-rondo.exe"

# A folder to complete in: a distribution, a manifest, other files, a folder.
work=$tmp/work
mkdir -p "$work/sub"
cd "$work" || exit 1
printf 'exit 0\n' >part1.exe
printf 'data' >part1a
printf 'driver' >vga256.bgi
printf 'part1.exe part1a vga256.bgi\n' >manifest
"$bin/pebblepack" -q manifest -o er-rondo.exe --launcher "$bin/pebblejoiner" || exit 1
cp er-rondo.exe "my show.EXE"
rm part1.exe part1a vga256.bgi
touch notes.txt

all="er-rondo.exe|manifest|my show.EXE|notes.txt|sub"
distributions="er-rondo.exe|my show.EXE|sub"
members="part1.exe|part1a|vga256.bgi"
long="--check|--extract|--help|--launcher|--list|--version"
# the words, split by '|', the last one the word completed => what is
# offered, sorted, split by '|'
cases=(
  "pebblepack|-- => $long"
  "pebblepack|- => $long|-d|-h|-o|-q|-v"
  "pebblepack|--ch => --check"
  "pebblepack| => $all"
  "pebblepack|--list| => $distributions"
  "pebblepack|-q|--check|m => my show.EXE"
  "pebblepack|--extract|=| => $distributions"
  "pebblepack|--extract|er-rondo.exe| => $members"
  "pebblepack|--ex|er-rondo.exe|part => part1.exe|part1a"
  "pebblepack|-d|out|--extract|er-rondo.exe|v => vga256.bgi"
  "pebblepack|er-rondo.exe|-q|--extract| => $members"
  "pebblepack|--extract|=|er-rondo.exe|part1a| => $members"
  "pebblepack|--extract|my\\ show.EXE| => $members"
  "pebblepack|--extract|--|er-rondo.exe| => $members"
  "pebblepack|--extract|~/er-rondo.exe| => $members"
  "pebblepack|manifest|-qo| => $all"
  "pebblepack|--extract|notes.txt| => "
  "pebblepack|--check|er-rondo.exe| => "
  "pebblepack|manifest|-o| => $all"
  "pebblepack|manifest|--launcher| => $all"
  "pebblepack|--extract|er-rondo.exe|-d| => sub"
  "pebblepack|--help| => "
  "pebblejoiner| => --check|--extract|--help|--list|--version"
  "er-rondo.exe|--e => --extract"
  "./er-rondo.exe|--extract| => sub"
  "er-rondo.exe|--extract|=|s => sub"
  "er-rondo.exe|--list| => "
  "er-rondo.exe|--extract|out| => "
)

# Each case in a bash of its own, with bash-completion loaded as an
# interactive shell has it, and the completion loaded on first use.
failures=0
for c in "${cases[@]}"; do
  words=${c%% => *}
  want=${c#* => }
  got=$(
    HOME=$work LC_ALL=C XDG_DATA_DIRS=$tmp/share PATH="$bin:$PATH" BASH_COMPLETION_USER_DIR=$tmp/none bash -c '
      . "$1" || exit 1
      readarray -d "|" -t COMP_WORDS < <(printf "%s|" "$2")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=""
      for ((i = 0; i <= COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        ((i > 0)) && [[ $w != "=" && ${COMP_WORDS[i - 1]} != "=" ]] && COMP_LINE+=" "
        COMP_LINE+=$w
      done
      COMP_POINT=${#COMP_LINE}
      command=${COMP_WORDS[0]}
      # bash looks the command up by its path, then by its name.
      complete -p "${command##*/}" &>/dev/null || _completion_loader "${command##*/}"
      spec=$(complete -p "${command##*/}") || exit 1
      [[ $spec =~ -F\ ([^ ]+) ]] || exit 1
      COMPREPLY=()
      "${BASH_REMATCH[1]}" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"
    ' _ "$loader" "$words"
  )
  if [ "$got" != "$want" ]; then
    echo "FAIL: '${words//|/ }' offers '$got', not '$want'" >&2
    failures=$((failures + 1))
  fi
done

# The completions are registered under their commands' names.
specs=$(XDG_DATA_DIRS=$tmp/share bash -c '. "$1"; for c in pebblepack pebblejoiner er-rondo.exe; do
  __load_completion $c; complete -p $c; done' _ "$loader" 2>&1)
expected="complete -F _pebblepack pebblepack
complete -F _pebblejoiner pebblejoiner
complete -F _pebblejoiner er-rondo.exe"
if [ "$specs" != "$expected" ]; then
  echo "FAIL: the completions are registered as: $specs" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "completion: ${#cases[@]} cases passed"
exit $((failures > 0))
