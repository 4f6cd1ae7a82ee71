#!/usr/bin/env bash
# Builds the Debian package from the release build (build/) and holds it to
# lintian: any error or warning fails. The packaged tools must also start,
# which shows their integrity trailer survived the package's strip step.
#   bash scripts/check-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh package
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"

out=$PWD/build/package
rm -rf "$out" && mkdir -p "$out"
if ! (cd build && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi
deb=$(ls "$out"/*.deb)

# Lintian says it would rather not run as root; its verdict is the same.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2> >(grep -v 'root privileges' >&2)

dpkg-deb -x "$deb" "$out/root"
# The tools load the update-service module from the package's private folder.
if [ -z "$(find "$out/root/usr/lib" -path '*/zr-infuse/zr_service.so')" ]; then
  echo "check-package: the update-service module is not in the package" >&2
  exit 1
fi
for tool in zr_infuse zr_fwview; do
  if ! "$out/root/usr/bin/$tool" --version >/dev/null; then
    echo "check-package: the packaged $tool does not start" >&2
    exit 1
  fi
done
echo "check-package: $(basename "$deb") has no lintian error or warning, and its tools start"
