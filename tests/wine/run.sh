#!/usr/bin/env bash
# The Windows build under wine: cross-builds kasseta.exe and its unit tests (the `windows`
# preset) and runs them, runs every test that starts the program against it (CTest label
# "program" of the native build in build/), converts the corpus with both builds, which must
# write the same bytes, and packs the release archive. Needs the native build (the README's test
# command), mingw-w64 and wine; fetches the library sources when missing
# (cmake/windows-sources.sh, as root).
set -euo pipefail
cd "$(dirname "$0")/../.."
export WINEDEBUG=-all

if ! ls windows-sources/libsndfile_*.orig.tar.* windows-sources/libsoxr_*.orig.tar.* \
    >/dev/null 2>&1; then
    cmake/windows-sources.sh
fi
# One wine server stays up for the whole run, so that no program starts while the last one's
# server is shutting down; it starts first, so that the services wineboot starts in it stay up
# too (one started later by a test would hold the test's output pipes open). Wine's prefix (its
# C: drive and COM port links) is made once, before anything runs under wine side by side.
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
if ! wineserver -p 2>/dev/null; then
    # A server of an earlier run is still up.
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
wine wineboot --init >/dev/null 2>&1

# The Windows build with its own unit tests, which CTest runs under wine.
cmake --preset windows >/dev/null
cmake --build --preset windows
# A test whose program wine failed to start (exit code 1 without a word, seen now and then with
# two programs starting side by side) gets one more run; natively every test runs once.
ctest --test-dir build-windows --output-on-failure -j2 --repeat until-pass:2
exe=$PWD/build-windows/kasseta.exe

# The tests that start the program, from the native build, against the Windows build.
KASSETA_TEST_PROGRAM=$exe KASSETA_TEST_WRAPPER=wine \
    ctest --test-dir build -L program --output-on-failure -j2 --repeat until-pass:2
corpus=$(sed -n 's/^KASSETA_CORPUS_DIR:PATH=//p' build/CMakeCache.txt)
tests/wine/compare_builds.sh build/kasseta "$exe" "$corpus"
cmake --build --preset windows --target release-zip
