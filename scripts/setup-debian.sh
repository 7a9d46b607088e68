#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the programs need.
# Idempotent: when every package is present it says so and runs no apt-get.
# Downloads nothing but Debian packages; generates the de_DE.UTF-8 locale the
# locale-independence tests run under.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config zlib1g-dev
  libcurl4-openssl-dev libexpat1-dev libzip-dev libicu-dev
  qt6-base-dev qt6-charts-dev qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  libqt6opengl6-dev mold xvfb xauth imagemagick tzdata fonts-dejavu-core locales
  unzip clang libclang-rt-14-dev
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

# The tests of locale-independent number and date texts run under de_DE.UTF-8.
ensure_german_locale() {
  if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    return 0
  fi
  echo "setup-debian: generating the locale de_DE.UTF-8"
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen ||
    echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen
}

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup-debian: all packages present, nothing to install"
  ensure_german_locale
  exit 0
fi

echo "setup-debian: installing ${missing[*]}"
if ! "${sudo_cmd[@]}" apt-get update -q ||
   ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
       apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  echo "setup-debian: could not install: ${missing[*]}" >&2
  exit 1
fi
ensure_german_locale
echo "setup-debian: done"
