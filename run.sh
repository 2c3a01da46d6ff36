#!/usr/bin/env bash
# Set-up, build and run. Usage: ./run.sh demo | ./run.sh test [--asan|--tsan [CTEST_ARGS...]] |
# ./run.sh test --windows | ./run.sh bench | ./run.sh fuzz [SECONDS] | ./run.sh package
set -euo pipefail
cd "$(dirname "$0")"

# cpp-httplib: the simulated camera; libmicrohttpd: quenvar-host serve; prometheus-cpp: its
# metrics.
PACKAGES=(cmake ninja-build g++ pkg-config ccache openssl qt6-base-dev libgtest-dev libgmock-dev
    libcpp-httplib-dev libssl-dev rapidjson-dev libhttp-parser-dev libmicrohttpd-dev
    prometheus-cpp-dev)
# The tests: Python's jsonschema, the reference for the host's check of requests; curl, which
# reads event streams; promtool, which checks the metrics, and Prometheus, which scrapes them
# (both in Debian's prometheus); and from npm, into the build folder, a validator of the host's
# OpenAPI description; the web servers the camera commands are tried against (tests/interop).
TEST_PACKAGES=(python3-jsonschema curl prometheus apache2 lighttpd lighttpd-mod-openssl nginx-light)
OPENAPI_VALIDATOR=@seriousme/openapi-schema-validator@2.11.0
# The demo reads the event stream with curl and formats JSON with jq.
DEMO_PACKAGES=(curl jq)
# Benchmarks: Google Benchmark, and the peers they are measured against.
BENCH_PACKAGES=(libbenchmark-dev nginx-light wrk python3)
# AddressSanitizer builds and fuzzing: clang, its sanitizer runtimes, llvm-symbolizer for traces.
CLANG_PACKAGES=(clang libclang-rt-14-dev llvm)
# Debian packages: dpkg-shlibdeps and dpkg-buildflags, file (for CPack), and the checks: lintian,
# systemd-analyze, readelf.
PACKAGE_PACKAGES=(dpkg-dev file lintian systemd binutils)
# The logging library's Windows code: the MinGW-w64 cross compiler and Wine to run what it built.
WINDOWS_PACKAGES=(cmake ninja-build ccache g++-mingw-w64-x86-64-posix wine64)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Runs a command while /usr/sbin/policy-rc.d forbids every service action (101), so that the
# packages it installs start none of their services: the tests and benchmarks start the servers
# they use on free ports, and apache2 and nginx would both take port 80. A policy-rc.d that was
# there is put back afterwards.
without_services() (
    policy=/usr/sbin/policy-rc.d
    saved=$(mktemp -d)
    restore() {
        as_root rm -f "$policy"
        [ ! -e "$saved/policy-rc.d" ] || as_root mv "$saved/policy-rc.d" "$policy"
        rm -rf "$saved"
    }
    trap restore EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    [ ! -e "$policy" ] || as_root mv "$policy" "$saved/"
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
    as_root chmod 755 "$policy"
    "$@"
)

# Installs the Debian packages that are not there yet, starting none of their services; a second
# run does nothing.
ensure_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "installing: ${missing[*]}"
        as_root apt-get update -qq
        without_services as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# ensure_openapi_validator BUILD_DIR: what the test OpenApiDescription runs.
ensure_openapi_validator() {
    [ -x "$1/npm/node_modules/.bin/validate-api" ] && return
    command -v npm >/dev/null || ensure_packages npm
    npm install --prefix "$1/npm" --no-audit --no-fund --silent "$OPENAPI_VALIDATOR"
}

# build DIR BUILD_TYPE [cmake options...]
build() {
    local dir=$1 type=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    cmake --build "$dir" -- -j"$(nproc)"
}

command=${1:-}
case "$command" in
demo)
    ensure_packages "${PACKAGES[@]}" "${DEMO_PACKAGES[@]}"
    build build Debug
    tools/demo/demo.sh build
    ;;
test)
    case "${2:-}" in
    "")
        ensure_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
        build build Debug
        ensure_openapi_validator build
        (cd build && ctest --output-on-failure --timeout 300 -j"$(nproc)")
        ;;
    --asan)
        ensure_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${CLANG_PACKAGES[@]}"
        flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
        build build-asan Debug -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_CXX_FLAGS=$flags"
        ensure_openapi_validator build-asan
        # clang 14's runtime takes some heap blocks for an old glibc's dynamic-TLS header, and
        # LeakSanitizer's check at exit then crashes now and then after every test has passed.
        # Dynamic TLS is still scanned without the interceptor: glibc allocates it with malloc.
        (cd build-asan && ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 \
            UBSAN_OPTIONS=print_stacktrace=1 \
            ctest --output-on-failure --timeout 300 -j"$(nproc)" "${@:3}")
        ;;
    --tsan)
        # GCC's ThreadSanitizer: clang 14's aborts as soon as Qt starts a child process.
        ensure_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
        build build-tsan Debug -DCMAKE_CXX_COMPILER=g++ \
            "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"
        ensure_openapi_validator build-tsan
        suppressions="$PWD/tests/tsan.supp"
        (cd build-tsan && TSAN_OPTIONS="suppressions=$suppressions" \
            ctest --output-on-failure --timeout 300 -j"$(nproc)" "${@:3}")
        ;;
    --windows)
        ensure_packages "${WINDOWS_PACKAGES[@]}"
        tests/windows/windows.sh build-windows
        ;;
    *)
        echo "usage: $0 test [--asan|--tsan [CTEST_ARGS...]|--windows]" >&2
        exit 2
        ;;
    esac
    ;;
bench)
    ensure_packages "${PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
    # The tools too: quenvar-bench-front runs quenvar-host.
    build build-bench Release -DQUENVAR_BUILD_BENCH=ON -DQUENVAR_BUILD_TESTS=OFF \
        -DQUENVAR_BUILD_TOOLS=ON
    bench/run_bench.py build-bench
    ;;
fuzz)
    ensure_packages "${PACKAGES[@]}" "${CLANG_PACKAGES[@]}"
    tests/fuzz/fuzz.sh build-fuzz "${2:-60}"
    ;;
package)
    ensure_packages "${PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    # Debian's hardening flags, and the time of the last commit in the packages' changelogs.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
    export SOURCE_DATE_EPOCH
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    build build-package Release -DCMAKE_INSTALL_PREFIX=/usr -DQUENVAR_BUILD_TESTS=OFF \
        "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$ldflags" \
        "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags"
    rm -f build-package/*.deb
    (cd build-package && cpack)
    tests/packaging/package_test.sh build-package
    ;;
*)
    echo "usage: $0 demo|test|bench|fuzz|package" >&2
    exit 2
    ;;
esac
