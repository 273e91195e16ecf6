#!/usr/bin/env bash
# scripts/install-deps against stand-ins for apt-get, sudo, dpkg-query and
# sleep on PATH, so that nothing on the machine changes: a lock held by
# another package manager is waited for and said to be, other failures end
# it at once, and nothing is installed when nothing is missing.
set -uo pipefail
script=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

bin=$tmp/bin
mkdir -p "$bin"
# apt-get logs each call; the first $LOCKED calls of $LOCKED_ON are refused
# as apt-get refuses when another one holds its lock; $BROKEN makes every
# call fail otherwise.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$WORK/calls"
for a in "$@"; do case $a in update | install) command=$a ;; esac; done
if [ "$command" = "$LOCKED_ON" ]; then
  n=$(($(cat "$WORK/$command.tries" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$WORK/$command.tries"
  if [ "$n" -le "$LOCKED" ]; then
    if [ "$command" = update ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 2770 (apt-get)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    else
      echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 32653 (apt-get)" >&2
      echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    fi
    exit 100
  fi
fi
if [ -n "$BROKEN" ]; then
  echo "E: $BROKEN" >&2
  exit 100
fi
echo "W: a warning of apt-get's own" >&2
EOF
cat >"$bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
[ "$INSTALLED" = yes ] && printf 'install ok installed'
EOF
cat >"$bin/sleep" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$WORK/slept"
EOF
chmod +x "$bin"/*

# name | LOCKED_ON | LOCKED | BROKEN | INSTALLED | exit code | apt-get calls | pauses | waiting said
cases=(
  "the lists' lock held for two tries|update|2||no|0|4|2|2770 (apt-get)"
  "dpkg's lock held for three tries|install|3||no|0|5|3|32653 (apt-get)"
  "a lock never given up|update|1000||no|100|30|29|2770 (apt-get)"
  "another failure|none|0|Unable to locate package libfoo|no|100|1|0|"
  "nothing missing|none|0||yes|0|0|0|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name on locked broken installed code calls pauses holder <<<"$c"
  work=$tmp/work
  rm -rf "$work"
  mkdir -p "$work"
  touch "$work/calls" "$work/slept"
  rc=0
  env PATH="$bin:$PATH" WORK="$work" LOCKED_ON="$on" LOCKED="$locked" BROKEN="$broken" INSTALLED="$installed" \
    bash "$script" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  err=$(cat "$work/err")
  [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, not $code: $err"
  [ "$(wc -l <"$work/calls")" -eq "$calls" ] || fail "$name: apt-get ran $(wc -l <"$work/calls") times, not $calls"
  [ "$(wc -l <"$work/slept")" -eq "$pauses" ] || fail "$name: paused $(wc -l <"$work/slept") times, not $pauses"
  if grep -qv -- "-o DPkg::Lock::Timeout=[1-9]" "$work/calls"; then
    fail "$name: apt-get was not told to wait for dpkg's lock: $(cat "$work/calls")"
  fi
  waiting=$(grep -c "^install-deps: waiting for the package lock" <<<"$err")
  if [ -n "$holder" ]; then
    [ "$waiting" -eq 1 ] || fail "$name: the wait is said $waiting times: $err"
    grep -qF "waiting for the package lock, held by process $holder" <<<"$err" || fail "$name: the holder is not named: $err"
  else
    [ "$waiting" -eq 0 ] || fail "$name: a wait is said: $err"
  fi
  case $name in
    "a lock never given up")
      [ "$(grep -c "^E: Could not get lock" <<<"$err")" -eq 1 ] || fail "$name: apt-get's refusal is not shown once: $err"
      [ "$(tail -n 1 <<<"$err")" = "install-deps: the package lock is still held; run it again once the other package manager is done" ] ||
        fail "$name: the last line: $err"
      ;;
    "another failure")
      grep -qx "E: Unable to locate package libfoo" <<<"$err" || fail "$name: apt-get's error is not shown: $err"
      ;;
    "nothing missing")
      [ -z "$err$(cat "$work/out")" ] || fail "$name: it said something: $err"
      ;;
    *)
      grep -q "^E: " <<<"$err" && fail "$name: a refusal that was waited out is shown: $err"
      grep -qx "W: a warning of apt-get's own" <<<"$err" || fail "$name: apt-get's warning is lost: $err"
      ;;
  esac
done
[ "$failures" -eq 0 ] && echo "install-deps: ${#cases[@]} cases passed"
exit $((failures > 0))
