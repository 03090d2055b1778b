# Sourced by the tool scripts: installs the Debian packages given as
# SPDX-License-Identifier: MIT
# arguments that are not installed yet (apt-get update once, only when
# something is missing). Runs apt-get directly as root, else through sudo.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
            missing+=("$p")
        fi
    done
    [ "${#missing[@]}" -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
        sudo=(sudo)
    fi
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends "${missing[@]}"
}

# What building the library needs; the tests need a few more.
LIBRARY_PACKAGES=(build-essential cmake ninja-build pkg-config
    zlib1g-dev libbz2-dev liblzma-dev liblhasa-dev libstb-dev)
# The qel command-line player: audio output, sound files, arguments, JSON.
CLI_PACKAGES=(libsdl2-dev libsndfile1-dev libcli11-dev nlohmann-json3-dev)
TEST_PACKAGES=("${LIBRARY_PACKAGES[@]}" "${CLI_PACKAGES[@]}" libgtest-dev libbenchmark-dev
    clang-format pulseaudio pulseaudio-utils)
# The depacker tests make Ogg Vorbis samples with libvorbis's encoder.
TEST_PACKAGES+=(libvorbis-dev)
