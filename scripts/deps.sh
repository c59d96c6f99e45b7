# Sourced by the scripts: installs the Debian packages that are missing.
# Usage: need_packages pkg...
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libcli11-dev libfreexl-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev python3-dbf python3-dbfread python3-xlwt clang libclang-rt-14-dev)
BENCH_PACKAGES=(libbenchmark-dev)
