#!/usr/bin/env bash
# Builds the Debian package from the build and checks it: every file that
# cmake --install puts under /usr is in it, its dependencies were derived from
# the binaries, and lintian reports no errors.
#   package-test.sh BUILD_DIR
set -uo pipefail
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1
fi
deb="$(ls "$work"/out/*.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no .deb made"; exit 1; }
pass "cpack -G DEB made $(basename "$deb")"

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
(cd "$work/root" && find . -type f -printf '%P\n' | sort) >"$work/installed.txt"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./||' | sort >"$work/packaged.txt"
missing="$(comm -23 "$work/installed.txt" "$work/packaged.txt")"
if [ -z "$missing" ] && [ -s "$work/installed.txt" ]; then
    pass "all $(wc -l <"$work/installed.txt") installed files are in the package"
else
    fail "installed but not packaged: $missing"
fi

depends="$(dpkg-deb --field "$deb" Depends)"
if grep -q 'libqt6widgets6' <<<"$depends" && grep -q 'libxml2' <<<"$depends" && grep -q 'libc6' <<<"$depends" \
    && grep -q 'libcurl4' <<<"$depends" && grep -q 'libidn2-0' <<<"$depends"; then
    pass "Depends from the binaries: $depends"
else
    fail "Depends lacks libraries the binaries link: '$depends'"
fi

lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep -v 'root privileges' "$work/lintian.log"
if grep -q '^E: ' "$work/lintian.log"; then
    fail "lintian reports errors"
else
    pass "lintian: no errors"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all package checks passed"
