#!/usr/bin/env bash
# The manual page formats without a warning from groff, and its NAME line is one that
# mandb and apropos can index ("velmora-sync - ...").
# Usage: check_manual_page.sh <page>
set -euo pipefail
page=$1
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "FAIL man --warnings: $warnings"
  exit 1
fi
name=$(lexgrog "$page") || { echo "FAIL lexgrog cannot read the NAME section"; exit 1; }
echo "$name"
grep -q ': "velmora-sync - ' <<<"$name" || { echo "FAIL unexpected NAME line"; exit 1; }
