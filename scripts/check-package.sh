#!/usr/bin/env bash
# Builds the Debian packages from the release build (build/) and holds each
# to lintian: any error or warning fails. They are zr-infuse (the tools),
# libzrfw1 and libzrfw-dev (the library) and python3-zrfw (the Python
# module). The packaged tools must also start, which shows their integrity
# trailer survived the package's strip step, and the packaged module must
# read an image through the packaged library.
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
for package in zr-infuse libzrfw1 libzrfw-dev python3-zrfw; do
  deb=$(ls "$out"/"${package}"_*.deb 2>/dev/null || true)
  if [ -z "$deb" ]; then
    echo "check-package: no package $package" >&2
    exit 1
  fi
  # Lintian says it would rather not run as root; its verdict is the same.
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" 2> >(grep -v 'root privileges' >&2)
  dpkg-deb -x "$deb" "$out/root"
done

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
libdir=$(dirname "$(find "$out/root/usr/lib" -name 'libzrfw.so.1' | head -n 1)")
image=tests/fwformat/golden/v4_align512_magic_zr_fw_all_kinds.fw
if ! LD_LIBRARY_PATH=$libdir PYTHONPATH=$out/root/usr/lib/python3/dist-packages \
    /usr/bin/python3 -c 'import sys, zrfw; sys.exit(0 if zrfw.verify(sys.argv[1]).ok else 1)' "$image"; then
  echo "check-package: the packaged Python module does not read an image" >&2
  exit 1
fi
echo "check-package: the four packages have no lintian error or warning; the tools start and the module reads an image"
