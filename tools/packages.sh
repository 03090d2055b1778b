# SPDX-License-Identifier: MIT
# Sourced by the tool scripts: installs the Debian packages given as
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

# What building the library needs: a C++20 compiler, CMake, Ninja and
# pkg-config (qel.pc and the player's libraries); git gives the build date;
# the depackers link zlib, libbz2, liblzma and liblhasa and compile
# stb_vorbis.
LIBRARY_PACKAGES=(build-essential cmake ninja-build pkg-config git
    zlib1g-dev libbz2-dev liblzma-dev liblhasa-dev libstb-dev)
# The qel command-line player: audio output, sound files, arguments, JSON.
CLI_PACKAGES=(libsdl2-dev libsndfile1-dev libcli11-dev nlohmann-json3-dev)
# The tests: GoogleTest, clang-format (the source format test) and a
# PulseAudio server (the player's real-time test).
TEST_PACKAGES=("${LIBRARY_PACKAGES[@]}" "${CLI_PACKAGES[@]}" libgtest-dev clang-format pulseaudio)
# The benchmarks (-DQEL_BUILD_BENCH=ON): Google Benchmark.
BENCH_PACKAGES=(libbenchmark-dev)
# The depacker tests make Ogg Vorbis samples with libvorbis's encoder.
TEST_PACKAGES+=(libvorbis-dev)
