#!/usr/bin/env bash
# The programs as a user gets them: installed by `cmake --install` into a
# temporary prefix, and from the .deb that CPack builds, unpacked with
# dpkg-deb into a temporary root. From each place both installed programs
# run: dbftool says its version and makes, fills and prints a table;
# vpdir (offscreen) opens its record editor and reports the classifier it
# loaded, which must be the installed data file.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
export QT_QPA_PLATFORM=offscreen
# The test tree's programs carry AddressSanitizer; Qt's allocations that
# live to the end are not ours to report.
export ASAN_OPTIONS=detect_leaks=0

work=$(mktemp -d /tmp/vpdir_install.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/.runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

passed=0 failed=0
ok() { echo "ok: $1"; passed=$((passed + 1)); }
fail() { echo "FAIL: $1"; failed=$((failed + 1)); }
expect() {  # what, expected, actual
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1"; echo "  expected: $2"; echo "  actual:   $3"; fi
}

# Runs the programs installed under root (bin/, share/).
run_installed() {  # root, what
  local root=$1 what=$2
  expect "$what: dbftool --version" "dbftool $version" "$("$root/bin/dbftool" --version 2>&1)"
  local table=$work/$what.dbf
  "$root/bin/dbftool" create "$table" --schema "NAME,C,12,0;N,N,5,0" &&
    printf 'Водоканал\t42\n' | "$root/bin/dbftool" append "$table"
  expect "$what: dbftool create, append, dump" "$(printf 'NAME\tN\nВодоканал\t42')" \
    "$("$root/bin/dbftool" dump "$table" 2>&1)"
  local data check
  data=$(cd "$root/share/vpdir" 2>/dev/null && pwd -P)/okved.txt
  # vpdir starts in a working directory of its own, as its calling
  # program starts it.
  mkdir -p "$work/$what.wd"
  check=$(cd "$work/$what.wd" && "$root/bin/vpdir" --check 2>&1)
  expect "$what: vpdir's record editor takes the installed classifier" \
    "okved: $data" "$(printf '%s\n' "$check" | grep '^okved:')"
  # The classifier has some 1,850 entries.
  if printf '%s\n' "$check" | grep -Eq '^okved entries: [0-9]{4}$'; then
    ok "$what: vpdir's record editor lists the classifier's entries"
  else
    fail "$what: vpdir's record editor lists the classifier's entries"
    printf '%s\n' "$check"
  fi
  if [ -f "$root/share/applications/vpdir.desktop" ] &&
    grep -q '^Exec=vpdir$' "$root/share/applications/vpdir.desktop"; then
    ok "$what: desktop entry"
  else
    fail "$what: desktop entry"
  fi
}

# 1. cmake --install into a prefix.
if cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  ok "cmake --install"
  run_installed "$work/prefix" prefix
else
  fail "cmake --install"; cat "$work/install.log"
fi

# 2. The package: built by CPack, unpacked into a root.
if (cd "$build" && cpack -G DEB -B "$work/pkg") >"$work/cpack.log" 2>&1; then
  ok "cpack builds a .deb"
  deb=$(ls "$work"/pkg/*.deb | head -1)
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libqt6widgets6 libsqlite3-0 libfreexl1; do
    case $depends in
      *"$lib"*) ok "the package depends on $lib" ;;
      *) fail "the package depends on $lib (Depends: $depends)" ;;
    esac
  done
  dpkg-deb -x "$deb" "$work/root"
  run_installed "$work/root/usr" deb
else
  fail "cpack builds a .deb"; cat "$work/cpack.log"
fi

echo "install: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
