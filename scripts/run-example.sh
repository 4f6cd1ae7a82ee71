#!/usr/bin/env bash
# Builds the tool (Release, in build/) and runs its main job on the bundled
# example: an FW image of mixed items plus a file in a version-tagged
# container, added as item type 120. Then lists the new image with the
# viewer to show that it reads back. Works on a fresh Debian 12 as root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh example

# The same configuration as scripts/run-tests.sh, so the two share build/.
cmake --preset release
cmake --build --preset release -j"$(nproc)" --target zr_infuse zr_fwview zr_make_example

example=build/example
rm -rf "$example"
build/tool/zr_make_example "$example"

echo
echo "== Input image"
build/tool/viewer/zr_fwview list "$example/example.fw"

echo
echo "== zr_infuse -fw $example/example.fw -out $example/example_out.fw -add $example/app_update.bin -type 120"
LC_ALL=C.UTF-8 build/tool/zr_infuse -fw "$example/example.fw" -out "$example/example_out.fw" \
  -add "$example/app_update.bin" -type 120

echo
echo "== Output image, read back: the version item v_app_update.bin and the new item come last"
build/tool/viewer/zr_fwview list "$example/example_out.fw"
