#!/usr/bin/env bash
# The Windows build under wine: cross-builds kasseta.exe (the `windows` preset), runs every test
# that starts the program against it (CTest label "program" of the native build in build/),
# converts the corpus with both builds, which must write the same bytes, and packs the release
# archive. Needs the native build (the README's test command), mingw-w64 and wine; fetches the
# library sources when missing (cmake/windows-sources.sh, as root).
set -euo pipefail
cd "$(dirname "$0")/../.."
export WINEDEBUG=-all

if ! ls windows-sources/libsndfile_*.orig.tar.* windows-sources/libsoxr_*.orig.tar.* \
    >/dev/null 2>&1; then
    cmake/windows-sources.sh
fi
cmake --preset windows -DKASSETA_TESTS=OFF >/dev/null
cmake --build --preset windows
exe=$PWD/build-windows/kasseta.exe

# The first run makes wine's prefix (its C: drive and COM port links), before tests run side by
# side.
wine "$exe" -q >/dev/null 2>&1 || true

KASSETA_TEST_PROGRAM=$exe KASSETA_TEST_WRAPPER=wine \
    ctest --test-dir build -L program --output-on-failure -j2
corpus=$(sed -n 's/^KASSETA_CORPUS_DIR:PATH=//p' build/CMakeCache.txt)
tests/wine/compare_builds.sh build/kasseta "$exe" "$corpus"
cmake --build --preset windows --target release-zip
