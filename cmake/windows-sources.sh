#!/usr/bin/env bash
# Fetches the Debian source packages of libsndfile and libsoxr for the Windows build into
# FOLDER (default: windows-sources in the repository, which git ignores). Needs root when the
# machine has no deb-src entries yet: they are made from its own deb entries, so the sources
# come from wherever its packages come from.
set -euo pipefail
folder=${1:-$(dirname "$0")/../windows-sources}
mkdir -p "$folder"
lists=/etc/apt/sources.list.d
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list "$lists"/; then
    made=$lists/kasseta-sources
    # One-line entries: "deb URI SUITE COMPONENT..." gives "deb-src URI SUITE COMPONENT...".
    for list in /etc/apt/sources.list "$lists"/*.list; do
        if [ -f "$list" ]; then
            sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' "$list"
        fi
    done >"$made.list"
    # deb822 stanzas whose types hold "deb" are repeated as "deb-src".
    for sources in "$lists"/*.sources; do
        if [ -f "$sources" ] && [ "$sources" != "$made.sources" ]; then
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ {
                     sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$sources"
        fi
    done >"$made.sources"
    for file in "$made.list" "$made.sources"; do
        if [ ! -s "$file" ]; then
            rm -f "$file"
        fi
    done
    apt-get update -qq
fi
cd "$folder"
apt-get source --download-only -qq libsndfile1 libsoxr
