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

# Installs the Parquet readers the tests read exports back with (Node from
# Debian, the npm packages of tests/readers/package-lock.json) into
# build/readers, once per lockfile. A failure is reported loudly and the
# tests that need the readers then fail with KX_REQUIRE_READERS=1.
kx_install_readers() {
    local target=build/readers
    # Debian's nodejs and npm, unless node and npm are there already (a
    # nodejs of another origin may bring npm itself).
    local node_pkgs=()
    command -v node >/dev/null 2>&1 || node_pkgs+=(nodejs)
    command -v npm >/dev/null 2>&1 || node_pkgs+=(npm)
    if [ ${#node_pkgs[@]} -gt 0 ] && ! kx_install_deps "${node_pkgs[@]}"; then
        echo "WARNING: ${node_pkgs[*]} could not be installed: the Parquet read-back tests will fail" >&2
        return 0
    fi
    mkdir -p "$target"
    if [ -d "$target/node_modules" ] && cmp -s tests/readers/package-lock.json "$target/package-lock.json"; then
        return 0
    fi
    cp tests/readers/package.json tests/readers/package-lock.json "$target/"
    if ! (cd "$target" && npm ci --no-audit --no-fund --loglevel=error); then
        rm -rf "$target/node_modules"
        echo "WARNING: the Parquet readers (npm ci in $target) could not be installed: the read-back tests will fail" >&2
    fi
}
