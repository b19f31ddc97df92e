#!/usr/bin/env bash
# Builds the Debian package quorvel_<version>_<arch>.deb in build-package/ and prints its path as the
# last line: the two programs built with Debian's hardening flags, the systemd unit, the logrotate
# file and the documentation, with dependencies from dpkg-shlibdeps; lintian must find no error.
# Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh >&2

tools=(dpkg-dev lintian)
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
if ! head -n 1 packaging/changelog | grep -q "^quorvel ($version) "; then
  echo "package.sh: packaging/changelog has no entry for $version at its top" >&2
  exit 1
fi
out=$root/build-package
build=$out/build
stage=$out/quorvel_${version}_${arch}
deb=$out/quorvel_${version}_${arch}.deb

# A fresh build, so that the flags below are the ones it is configured with.
rm -rf "$out"
mkdir -p "$out"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
# --as-needed: quorvel-preview uses nothing of libcurl, which the client library's target brings.
LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,--as-needed"
export CXXFLAGS LDFLAGS
echo "== build ($build)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF >&2
cmake --build "$build" -j"$(nproc)" --target quorvel quorvel-preview >&2

echo "== contents ($stage)" >&2
umask 022
DESTDIR="$stage" cmake --install "$build" --prefix /usr --component Runtime --strip >&2
install -D -m 0644 packaging/quorvel.service "$stage/lib/systemd/system/quorvel.service"
install -D -m 0644 packaging/logrotate "$stage/etc/logrotate.d/quorvel"
doc=$stage/usr/share/doc/quorvel
install -D -m 0644 README.md "$doc/README.md"
install -m 0644 config.example.json packaging/copyright "$doc/"
gzip -9n <packaging/changelog >"$doc/changelog.gz"
mkdir -p "$stage/usr/share/man/man1" "$stage/usr/share/man/man8"
gzip -9n <packaging/quorvel.8 >"$stage/usr/share/man/man8/quorvel.8.gz"
gzip -9n <packaging/quorvel-preview.1 >"$stage/usr/share/man/man1/quorvel-preview.1.gz"
chmod 0644 "$doc/changelog.gz" "$stage/usr/share/man/man8/quorvel.8.gz" "$stage/usr/share/man/man1/quorvel-preview.1.gz"

mkdir -m 0755 "$stage/DEBIAN"
install -m 0755 packaging/postinst packaging/prerm packaging/postrm "$stage/DEBIAN/"
echo /etc/logrotate.d/quorvel >"$stage/DEBIAN/conffiles"
# dpkg-shlibdeps reads a source package's control file; a minimal one in a scratch directory serves.
mkdir -p "$out/shlibs/debian"
printf 'Source: quorvel\n\nPackage: quorvel\nArchitecture: any\n' >"$out/shlibs/debian/control"
depends=$(cd "$out/shlibs" && dpkg-shlibdeps -O -e"$stage/usr/bin/quorvel" -e"$stage/usr/bin/quorvel-preview" |
  sed -n 's/^shlibs:Depends=//p')
size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" \
  packaging/control >"$stage/DEBIAN/control"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"

dpkg-deb --build --root-owner-group "$stage" "$deb" >&2
echo "== lintian" >&2
lintian --fail-on error --info "$deb" >&2
echo "$deb"
