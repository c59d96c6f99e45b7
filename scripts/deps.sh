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
# dbftool export writes SQLite databases.
BUILD_PACKAGES+=(libsqlite3-dev)
# The .xlsx import reads the ZIP package and its XML parts.
BUILD_PACKAGES+=(libzip-dev libxml2-dev)
TEST_PACKAGES=(libgtest-dev libgmock-dev python3-dbf python3-dbfread python3-xlwt clang libclang-rt-14-dev)
# An .xlsx written by another program for the import's tests.
TEST_PACKAGES+=(python3-openpyxl)
# Readers of our tables in the interoperability tests (tests/tools).
TEST_PACKAGES+=(gdal-bin pgdbf)
# The export test reads back through the sqlite3 program and a PostgreSQL
# server it starts itself.
TEST_PACKAGES+=(sqlite3 postgresql)
# The install test builds the .deb (dpkg-shlibdeps finds its dependencies).
TEST_PACKAGES+=(dpkg-dev)
# A reader of our index files (Perl's XBase reads NDX, NTX and CDX).
TEST_PACKAGES+=(libdbd-xbase-perl)
BENCH_PACKAGES=(libbenchmark-dev)
# The Qt front-end: widgets, the Russian texts of the standard dialog
# buttons, and the fonts "Courier New" maps to.
BUILD_PACKAGES+=(qt6-base-dev qt6-translations-l10n fonts-liberation2)
# The end-to-end test drives the real program under a virtual X server.
TEST_PACKAGES+=(xvfb xauth xdotool)
# ./scripts/run makes the demo workbook; ./scripts/screenshots takes pictures.
RUN_PACKAGES=(python3-xlwt)
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick python3-xlwt)
