#!/usr/bin/env bash
# Tessaly's menu entry and AppStream entry as the desktop and software centres read them:
#   desktop_entry_test.sh SOURCE_DIR BUILD_DIR VERSION
# Without desktop-file-validate or appstreamcli it is skipped (77) with what to install, except
# in CI, where it fails.
set -euo pipefail
source=$1 build=$2 version=$3
desktop=$source/demo/tessaly.desktop
metainfo=$build/demo/example.velorin.Tessaly.metainfo.xml

for tool in desktop-file-validate:desktop-file-utils appstreamcli:appstream; do
  command -v "${tool%%:*}" >/dev/null && continue
  [ -n "${CI:-}" ] && { echo "desktop entry test FAILED: ${tool%%:*} is missing" >&2; exit 1; }
  echo "desktop entry test SKIPPED: ${tool%%:*} is missing; scripts/install-deps.sh installs ${tool#*:}"
  exit 77
done
fail() { echo "desktop entry test FAILED: $*" >&2; exit 1; }

desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
# The entries name what the package installs: the program, the icon, the entry itself, this
# version.
grep -qx 'Exec=Tessaly' "$desktop" || fail "tessaly.desktop does not start Tessaly"
grep -qx 'Icon=tessaly' "$desktop" && [ -f "$source/demo/tessaly.svg" ] || fail "tessaly.desktop's icon is not demo/tessaly.svg"
grep -q '<launchable type="desktop-id">tessaly.desktop</launchable>' "$metainfo" || fail "the metainfo does not launch tessaly.desktop"
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"/>" "$metainfo" \
  || fail "the metainfo's release is not $version with its date"
echo "tessaly.desktop and its AppStream entry are valid"
