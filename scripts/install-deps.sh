#!/usr/bin/env bash
# Installs the Debian packages needed to build and run Veskari Desktop ("run"), or to build it
# and run every test ("test"). Safe to run again: apt-get skips what is already installed.
set -euo pipefail

usage() {
  echo "usage: $0 run|test" >&2
  echo "  run   what building and running the app needs (scripts/run.sh)" >&2
  echo "  test  that and everything the tests need (scripts/test.sh)" >&2
  exit 2
}
[ $# -eq 1 ] || usage
what=$1

# Building and running: what scripts/run.sh needs, and what the package recipe needs.
packages=(
  # build
  build-essential cmake ninja-build pkg-config file
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libidn2-dev libbrotli-dev libsoup-3.0-dev
  libsqlite3-dev libssl-dev  # the import record and its content hashes
  gettext appstream  # the translations: msgfmt, xgettext, and AppStream's rules for its metadata
  # run: the programs the setup and the import monitor drive
  git python3 python3-venv python3-pip openssh-client xdg-utils
  # run: the sandbox every web page runs in
  bubblewrap xdg-dbus-proxy
)

case $what in
  run) ;;
  test)
    packages+=(
      # the tests and benchmarks themselves
      libgtest-dev libgmock-dev libbenchmark-dev librsvg2-bin
      # the window-free code is also built with clang, so a second compiler's errors show early
      clang-19
      # a real display, a private session bus, WebKit's WebDriver, a real SSH server
      xvfb xauth dbus dbus-x11 webkit2gtk-driver python3-selenium openssh-server xdotool x11-utils x11-apps
      # the window tests' own check that a crash of the program is reported (a real fault, by gdb)
      gdb
      # the portal window's tests: certificates made at test time, a notification server stand-in,
      # and the package test's reading of the desktop entry and icons through GIO and GTK
      openssl python3-gi gir1.2-gtk-3.0
      # a headless Wayland compositor for the Wayland smoke test, and a window manager for the
      # portal window's full-screen test
      weston iproute2 openbox
      # packaging checks
      desktop-file-utils appstream lintian dpkg-dev fakeroot
      # a real installed locale for the translation tests (Spanish, generated below)
      locales
    )
    # The page's pure functions are tested with Node.js; any node on PATH will do.
    if ! command -v node >/dev/null 2>&1; then
      packages+=(nodejs)
    fi
    # The page's accessibility test takes its rules from npm (tests/e2e/a11y), installed below.
    if ! command -v npm >/dev/null 2>&1; then
      packages+=(npm)
    fi
    ;;
  *) usage ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$what" = test ] || exit 0

# The translation tests run in a real Spanish locale.
if ! locale -a 2>/dev/null | grep -qx 'es_ES.utf8'; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  "${sudo_cmd[@]}" localedef -i es_ES -c -f UTF-8 -A /usr/share/locale/locale.alias es_ES.UTF-8
fi

# Test-only npm packages, exactly as locked. npm ci starts from an empty node_modules each
# time, so it runs only when what is installed differs from the lock file.
a11y_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e/a11y"
if ! node -e '
  const fs = require("fs"), path = require("path"), dir = process.argv[1];
  const locked = JSON.parse(fs.readFileSync(path.join(dir, "package-lock.json"), "utf8")).packages;
  for (const [where, entry] of Object.entries(locked)) {
    if (!where) continue;
    const installed = JSON.parse(fs.readFileSync(path.join(dir, where, "package.json"), "utf8"));
    if (installed.version !== entry.version) process.exit(1);
  }
' "$a11y_dir" >/dev/null 2>&1; then
  (cd "$a11y_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
