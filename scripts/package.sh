#!/usr/bin/env bash
# Builds the Debian packages quorvel_<version>_<arch>.deb and libquorvel-dev_<version>_<arch>.deb with
# Debian's own tools and prints the path of the first as the last line. dpkg-buildpackage builds a
# source tree staged in build-package/: the project's files as they are in this checkout, with
# packaging/debian as its debian/ directory. lintian must find no error and no warning, and a program
# must build against libquorvel-dev. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2

tools=(build-essential debhelper dpkg-dev lintian)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
[[ -n "$version" ]] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
if ! head -n 1 packaging/debian/changelog | grep -q "^quorvel ($version) "; then
  echo "package.sh: packaging/debian/changelog has no entry for $version at its top" >&2
  exit 1
fi
out=$PWD/build-package
src=$out/quorvel-$version

echo "== source ($src)" >&2
rm -rf "$out"
mkdir -p "$src"
# Tracked and new files, committed or not; not what .gitignore names (the build trees).
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
  [[ -e $f ]] && printf '%s\0' "$f"
done | xargs -0 cp -P --parents -t "$src"
cp -rP packaging/debian "$src/debian"

echo "== dpkg-buildpackage -us -uc -b" >&2
(cd "$src" && dpkg-buildpackage -us -uc -b) >&2

echo "== lintian" >&2
lintian --fail-on error,warning --info "$out/quorvel_${version}_${arch}.changes" >&2

# What libquorvel-dev installs, unpacked into a scratch root: a program built against it with
# find_package and with pkg-config, and run.
echo "== libquorvel-dev" >&2
dpkg-deb -x "$out/libquorvel-dev_${version}_${arch}.deb" "$out/libquorvel-dev"
bash tests/packaging/consumer_test.sh "$out/libquorvel-dev/usr" >&2
echo "$out/quorvel_${version}_${arch}.deb"
