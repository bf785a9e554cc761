#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as a desktop and
# man(1) see it: desktop entry, AppStream metadata, manual pages, the two
# programs, and the servers list seeded from the installed data folder.
#   install-test.sh BUILD_DIR APP_ID
set -uo pipefail
build="$1"
id="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 \
    || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
pass "cmake --install into $prefix"

for f in bin/tallowmere-pro bin/tallowmere-whois share/tallowmere-pro/serverslist.xml \
         share/tallowmere-pro/help/user-guide.html "share/applications/$id.desktop" \
         "share/metainfo/$id.metainfo.xml" share/man/man1/tallowmere-whois.1.gz share/man/man1/tallowmere-pro.1.gz \
         share/bash-completion/completions/tallowmere-whois "share/icons/hicolor/scalable/apps/$id.svg"; do
    [ -f "$prefix/$f" ] && pass "installed $f" || fail "missing $f"
done
for size in 16 22 24 32 48 64 128 256; do
    icon="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
    if [ -f "$icon" ] && [ "$(file -b "$icon" | grep -o "$size x $size")" = "$size x $size" ]; then
        pass "icon ${size}x${size}"
    else
        fail "icon ${size}x${size} missing or of another size"
    fi
done
# Every file under data/ is installed, subfolders included.
src="$(cd "$(dirname "$0")/../.." && pwd)"
while IFS= read -r f; do
    [ -f "$prefix/share/tallowmere-pro/$f" ] || fail "data file $f not installed"
done < <(cd "$src/data" && find . -type f -printf '%P\n')

if desktop-file-validate "$prefix/share/applications/$id.desktop" >"$work/dfv.log" 2>&1 \
   && ! grep -qE ': (error|warning):' "$work/dfv.log"; then
    pass "desktop-file-validate"
else
    cat "$work/dfv.log"; fail "desktop-file-validate"
fi
grep -qx 'Categories=Network;Utility;' "$prefix/share/applications/$id.desktop" \
    && grep -qx 'Keywords=whois;domain;IP;RDAP;network;' "$prefix/share/applications/$id.desktop" \
    && grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" \
    && pass "desktop entry categories, keywords, icon" || fail "desktop entry categories, keywords or icon"

if appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >"$work/as.log" 2>&1; then
    pass "appstreamcli validate --no-net"
else
    cat "$work/as.log"; fail "appstreamcli validate --no-net"
fi

for page in tallowmere-whois tallowmere-pro; do
    if LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/share/man/man1/$page.1.gz" \
           >"$work/$page.txt" 2>"$work/$page.err" && [ ! -s "$work/$page.err" ] \
       && grep -q 'EXIT STATUS' "$work/$page.txt"; then
        pass "man -l $page.1 renders without warnings"
    else
        cat "$work/$page.err"; fail "man -l $page.1"
    fi
done
# Every option the front end knows is in its manual page.
for opt in $("$prefix/bin/tallowmere-whois" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$opt" "$work/tallowmere-whois.txt" || fail "tallowmere-whois.1 lacks $opt"
done

bash -n "$prefix/share/bash-completion/completions/tallowmere-whois" \
    && pass "bash completion parses" || fail "bash completion does not parse"

if "$prefix/bin/tallowmere-whois" --help >"$work/help.txt" 2>&1 && grep -q '^Usage: tallowmere-whois' "$work/help.txt"; then
    pass "installed tallowmere-whois --help"
else
    cat "$work/help.txt"; fail "installed tallowmere-whois --help"
fi
"$prefix/bin/tallowmere-pro" --version | grep -q '^tallowmere-pro 2\.2 build 177$' \
    && pass "installed tallowmere-pro --version" || fail "installed tallowmere-pro --version"

# A first start with an empty home seeds the servers list from the installed
# data folder (nothing lies beside the installed executable).
home="$work/home"
mkdir -p "$home"
if env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen TALLOWMERE_STARTUP_PROBE=1 \
       TALLOWMERE_ROUTING_SERVER=127.0.0.1:9 "$prefix/bin/tallowmere-pro" >"$work/pro.log" 2>&1; then
    pass "installed tallowmere-pro starts offscreen"
else
    cat "$work/pro.log"; fail "installed tallowmere-pro starts offscreen"
fi
seeded="$home/.local/share/Tallowmere Pro/serverslist.xml"
if [ -f "$seeded" ] && cmp -s "$seeded" "$prefix/share/tallowmere-pro/serverslist.xml"; then
    pass "servers list seeded from the installed data folder"
else
    fail "servers list not seeded from $prefix/share/tallowmere-pro"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all install checks passed"
