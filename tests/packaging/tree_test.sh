#!/usr/bin/env bash
# Runs an installed tree from a temporary folder, as it would run wherever it is unpacked: both
# programs' --version, a camera request through quenvar-host against quenvar-camsim, a rule request
# through the simulated VCA plugin with the demo's rules, the logging library found where the tree
# puts it (and its absence said once), and no library search path that leads out of the tree. Needs no root and changes
# nothing outside its temporary folder.
# Usage: tree_test.sh --build BUILD_DIR          the build, installed with DESTDIR
#        tree_test.sh --debs QUENVAR_DEB SIM_DEB  the packages, unpacked with dpkg-deb -x
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d)
cleanup() {
    if [ -n "${CAMSIM_PID:-}" ]; then
        kill "$CAMSIM_PID" 2>/dev/null || true
        wait "$CAMSIM_PID" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

case "${1:-}" in
--build)
    DESTDIR="$work/root" cmake --install "$2" >/dev/null
    cache() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }
    prefix=$(cache CMAKE_INSTALL_PREFIX "$2")
    version=$(cache CMAKE_PROJECT_VERSION "$2")
    ;;
--debs)
    [ $# -eq 3 ] || fail "usage: $0 --debs QUENVAR_DEB SIM_DEB"
    for deb in "$2" "$3"; do
        dpkg-deb -x "$deb" "$work/root"
    done
    prefix=/usr
    version=$(dpkg-deb -f "$2" Version)
    ;;
*)
    echo "usage: $0 --build BUILD_DIR | --debs QUENVAR_DEB SIM_DEB" >&2
    exit 2
    ;;
esac
tree=$work/root$prefix
host=$tree/bin/quenvar-host
camsim=$tree/bin/quenvar-camsim

while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    for path in ${paths//:/ }; do
        # shellcheck disable=SC2016 # $ORIGIN is literal
        [[ $path == '$ORIGIN'* ]] || fail "${file#"$work/root"} searches $path"
    done
done < <(find "$work/root" -type f -print0)

for program in "$host" "$camsim"; do
    name=${program##*/}
    printed=$("$program" --version) || fail "$name --version failed"
    [[ $printed =~ ^$name\ ${version//./\\.}(\+g[0-9a-f]+)?$ ]] ||
        fail "$name --version printed \"$printed\", not version $version"
done

coproc CAMSIM { exec "$camsim" --listen 127.0.0.1:0 --auth digest --user admin --pass tree-test; }
read -r -t 30 -u "${CAMSIM[0]}" listening || fail "quenvar-camsim did not start"
port=${listening##*:}

camera="{\"host\":\"127.0.0.1\",\"port\":$port,\"user\":\"admin\",\"pass\":\"tree-test\",\"useSSL\":false}"
answer=$(KALBLOG_FILE="$work/host.log" "$host" request --verbose stopPTZMovement "$camera" \
    2>"$work/host.err") || fail "request stopPTZMovement: $(cat "$work/host.err")"
[[ $answer == *'"code":"0"'* ]] || fail "request stopPTZMovement answered $answer"
[ ! -s "$work/host.err" ] || fail "quenvar-host wrote to standard error: $(cat "$work/host.err")"
for module in QuenvarHost Quenvar; do
    grep -q "\[$module\] L5 " "$work/host.log" || fail "no trace of $module in the log file"
done

cp -r "$tree/share/quenvar-sim/vca" "$work/vca"
answer=$("$host" request --vca-dir "$work/vca" retrieveVcaRawRuleInfo '"cam1"') ||
    fail "request retrieveVcaRawRuleInfo failed"
[[ $answer == *'"code":"0"'* ]] || fail "request retrieveVcaRawRuleInfo answered $answer"

# Without the logging library: said once for the whole process, the traces on standard error.
find "$tree" -name libKalbLogUtl.so -delete
"$host" request --verbose stopPTZMovement "$camera" >/dev/null 2>"$work/host.err" ||
    fail "request stopPTZMovement without the logging library: $(cat "$work/host.err")"
reports=$(grep -c 'the logging library is not loaded' "$work/host.err" || true)
[ "$reports" -eq 1 ] || fail "the missing logging library was reported $reports times"
for module in QuenvarHost Quenvar; do
    grep -q "\[$module\] L5 " "$work/host.err" || fail "no trace of $module on standard error"
done

echo "the tree runs from $tree: version $version, a camera request and a rule request answered," \
    "the logging library found, its absence said once"
