# Sourced by scripts/run and scripts/test: installs with apt only the
# packages that are missing, never upgrading what is there.
kx_install_deps() {
    local wanted=(g++ cmake ninja-build libgtest-dev qt6-base-dev libsqlite3-dev zlib1g-dev libzstd-dev dpkg-dev "$@")
    local missing=()
    local p
    for p in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
