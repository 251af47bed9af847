#!/usr/bin/env bash
# Fetches the Debian source packages of libsndfile and libsoxr for the Windows build into
# FOLDER (default: windows-sources in the repository, which git ignores). Needs root for the
# deb-src line.
set -euo pipefail
folder=${1:-$(dirname "$0")/../windows-sources}
mkdir -p "$folder"
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    cat >/etc/apt/sources.list.d/kasseta-sources.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -qq
fi
cd "$folder"
apt-get source --download-only -qq libsndfile1 libsoxr
