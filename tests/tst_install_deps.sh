#!/usr/bin/env bash
# scripts/install-deps as a user without root meets it: with no sudo at all, with a sudo that
# refuses, and with one that works; and as root. The system's tools are replaced by fakes on
# a PATH of their own, so nothing is installed and no password is asked.
set -uo pipefail
script=${1:?usage: tst_install_deps.sh PATH/TO/install-deps}
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A PATH with the plain tools the script uses, fakes for the package tools, and `id` that
# says which user we are.
make_path() {
    local dir=$work/$1 uid=$2 sudo_kind=$3
    mkdir -p "$dir"
    for tool in bash env dirname sed grep mktemp tail sleep cat rm; do
        ln -s "$(command -v "$tool")" "$dir/$tool"
    done
    printf '#!/bin/bash\n[ "$1" = -u ] && echo %s || echo "uid=%s"\n' "$uid" "$uid" >"$dir/id"
    # Nothing is installed.
    printf '#!/bin/bash\nexit 1\n' >"$dir/dpkg-query"
    # apt-get records that it ran and talks as apt and dpkg do, slowly enough for progress lines.
    cat >"$dir/apt-get" <<'APT'
#!/bin/bash
echo "$*" >>"$FAKE_RECORD"
if [ "$1" = update ]; then
    echo "Get:1 http://deb.debian.org/debian bookworm InRelease [151 kB]"
    exit 0
fi
echo "0 upgraded, 3 newly installed, 0 to remove and 0 not upgraded."
echo "Need to get 1234 kB of archives."
echo "After this operation, 5120 kB of additional disk space will be used."
for p in one two three; do echo "Get:1 http://deb.debian.org/debian bookworm/main amd64 $p 1.0 [1 kB]"; done
sleep 3
for p in one two three; do echo "Unpacking $p (1.0) ..."; done
for p in one two three; do echo "Setting up $p (1.0) ..."; done
sleep 7
echo "Processing triggers for man-db (2.11.2-2) ..."
APT
    case $sudo_kind in
    none) ;;
    refuses) printf '#!/bin/bash\necho "alice is not in the sudoers file." >&2\nexit 1\n' >"$dir/sudo" ;;
    works) printf '#!/bin/bash\n[ "$1" = -v ] && exit 0\necho sudo >>"$FAKE_RECORD"\nexec "$@"\n' >"$dir/sudo" ;;
    esac
    chmod +x "$dir"/*
    echo "$dir"
}

# run NAME UID SUDO: runs the script, leaving its status, output and the record of calls.
run() {
    local name=$1 dir
    dir=$(make_path "$@")
    : >"$work/$name.record"
    PATH=$dir TMPDIR=$work FAKE_RECORD=$work/$name.record bash "$script" run \
        >"$work/$name.out" 2>"$work/$name.err"
    echo $? >"$work/$name.status"
}

run no-sudo 1000 none
[ "$(cat "$work/no-sudo.status")" = 1 ] || fail "no sudo: exit status $(cat "$work/no-sudo.status"), not 1"
grep -q "installing them needs root, and this system has no sudo" "$work/no-sudo.err" \
    || fail "no sudo: no clear sentence: $(cat "$work/no-sudo.err")"
grep -q "su -c" "$work/no-sudo.err" || fail "no sudo: does not say how to go on as root"
grep -q "command not found" "$work/no-sudo.err" && fail "no sudo: a shell error reached the user"
[ -s "$work/no-sudo.record" ] && fail "no sudo: apt-get ran anyway"

run sudo-refuses 1000 refuses
[ "$(cat "$work/sudo-refuses.status")" = 1 ] || fail "sudo refuses: exit status not 1"
grep -q "sudo refused" "$work/sudo-refuses.err" || fail "sudo refuses: no clear sentence: $(cat "$work/sudo-refuses.err")"
[ -s "$work/sudo-refuses.record" ] && fail "sudo refuses: apt-get ran anyway"

run sudo-works 1000 works
[ "$(cat "$work/sudo-works.status")" = 0 ] || fail "sudo works: exit status $(cat "$work/sudo-works.status"): $(cat "$work/sudo-works.err")"
grep -q "^sudo$" "$work/sudo-works.record" || fail "sudo works: apt-get did not go through sudo"
grep -q "^install -y " "$work/sudo-works.record" || fail "sudo works: apt-get install did not run"
grep -q "done in .* 3 packages in all with their dependencies, 1234 kB downloaded, 5120 kB of disk space" \
    "$work/sudo-works.out" || fail "sudo works: no summary: $(cat "$work/sudo-works.out")"
grep -q "setting up: 3 of 3 packages" "$work/sudo-works.out" || fail "sudo works: no progress line while setting up"
grep -q "Setting up one" "$work/sudo-works.out" && fail "sudo works: dpkg's own lines reached the terminal"

run as-root 0 none
[ "$(cat "$work/as-root.status")" = 0 ] || fail "as root: exit status $(cat "$work/as-root.status"): $(cat "$work/as-root.err")"
grep -q "^sudo$" "$work/as-root.record" && fail "as root: went through sudo"
grep -q "^install -y " "$work/as-root.record" || fail "as root: apt-get install did not run"

if ((failures)); then
    for f in "$work"/*.out "$work"/*.err; do echo "--- $f"; cat "$f"; done
    exit 1
fi
echo "PASS: install-deps without root, with a refusing sudo, with sudo, as root"
