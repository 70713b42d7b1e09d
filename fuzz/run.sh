#!/usr/bin/env bash
# Builds the URL fuzz target with clang and runs it for a bounded time.
# Usage: fuzz/run.sh SECONDS [BUILD_DIR]
# The corpus starts from the web-platform-tests URL inputs when VORDA_WPT_DIR (or the default
# ../shared/testdata/wpt) holds urltestdata.json; findings are written to BUILD_DIR/artifacts.
set -euo pipefail

seconds="${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${2:-${here}/../build-fuzz}"
wpt="${VORDA_WPT_DIR:-${here}/../../shared/testdata/wpt}"
jobs="${FUZZ_JOBS:-2}"

CC=clang CXX=clang++ cmake -S "${here}" -B "${build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "${build}" --target vorda_url_fuzz -j "${jobs}" >/dev/null

corpus="${build}/corpus"
mkdir -p "${corpus}" "${build}/artifacts"
if [[ -f "${wpt}/urltestdata.json" ]] && command -v python3 >/dev/null; then
    python3 - "${wpt}/urltestdata.json" "${corpus}" <<'PY'
import hashlib, json, os, sys
data = json.loads(open(sys.argv[1], encoding="utf-8").read(), strict=False)
for entry in data:
    if not isinstance(entry, dict):
        continue
    raw = entry["input"].encode("utf-8", "replace")
    # First byte: 0x80 parses without a base, 0 against the https base of the target.
    for prefix in (b"\x80", b"\x00"):
        blob = prefix + raw
        name = hashlib.sha1(blob).hexdigest()
        with open(os.path.join(sys.argv[2], name), "wb") as f:
            f.write(blob)
PY
fi

"${build}/vorda_url_fuzz" -max_total_time="${seconds}" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="${build}/artifacts/" "${corpus}"
