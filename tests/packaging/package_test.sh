#!/usr/bin/env bash
# Checks the Debian packages that cpack made in BUILD_DIR: lintian finds no error in either, the
# service unit passes systemd-analyze verify and rates no worse than MAX_EXPOSURE in
# systemd-analyze security, and the unpacked packages run (tree_test.sh --debs). Prints the
# figures; needs no root and changes nothing outside its temporary folder.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
max_exposure=2.5
unit=quenvar-host.service

build=$1
debs=("$build"/quenvar_*.deb)
sim_debs=("$build"/quenvar-sim_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ${#sim_debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ] ||
    [ ! -f "${sim_debs[0]}" ]; then
    echo "FAIL: not one quenvar and one quenvar-sim package in $build" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== lintian"
lintian --fail-on error "${debs[0]}" "${sim_debs[0]}" | tee "$work/lintian.txt" ||
    { echo "FAIL: lintian found errors" >&2; exit 1; }
echo "errors: $(grep -c '^E: ' "$work/lintian.txt" || true)," \
    "warnings: $(grep -c '^W: ' "$work/lintian.txt" || true)"

echo "== systemd-analyze"
dpkg-deb -x "${debs[0]}" "$work/root"
unit_file=$(find "$work/root" -name "$unit" -path '*/systemd/system/*')
[ -n "$unit_file" ] || { echo "FAIL: no $unit in ${debs[0]}" >&2; exit 1; }
# verify wants ExecStart's program where the unit says; it is in the unpacked tree instead.
program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit_file")
sed "s|^ExecStart=$program|ExecStart=$work/root$program|" "$unit_file" >"$work/$unit"
systemd-analyze verify "$work/$unit"
echo "verify: passed"
# The threshold counts tenths.
systemd-analyze security --offline=true --threshold="${max_exposure/./}" "$work/$unit" \
    >"$work/security.txt" ||
    { cat "$work/security.txt"; echo "FAIL: exposure above $max_exposure" >&2; exit 1; }
tail -n 1 "$work/security.txt"

echo "== the unpacked packages"
"$here/tree_test.sh" --debs "${debs[0]}" "${sim_debs[0]}"
