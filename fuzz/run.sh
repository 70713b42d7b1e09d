#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them side by side, each for a bounded time.
# Usage: fuzz/run.sh SECONDS [BUILD_DIR]
#   SECONDS   time per target
#   FUZZ_RUNS when set (e.g. FUZZ_RUNS=1000000), each target runs that many inputs instead
#   FUZZ_ONLY when set, a space-separated list of the targets to run (default: all)
#   FUZZ_JOBS build jobs (default 2)
#   FUZZ_PARALLEL how many targets run at once (default: the number of processors); each runs on
#             one processor, so the time per target is the same at any setting
#   FUZZ_BUILD_ONLY when set to 1, the targets are built and not run
#   FUZZ_WERROR when set to 1, compiler warnings are errors (CI); give it to every run on the same
#             build folder, or the folder is configured again and everything is compiled again
# The URL corpus starts from the web-platform-tests URL inputs when VORDA_WPT_DIR (or the default
# ../shared/testdata/wpt) holds urltestdata.json; every other target's corpus starts from its
# seeds in fuzz/seeds/<target>. Each target's output goes to BUILD_DIR/logs/<target>.log and its
# findings to BUILD_DIR/artifacts (the URL target's directly there, the others' in a folder of
# their own). The last lines are one summary line per target; the exit status is non-zero when
# any target found something or could not run.
set -euo pipefail

seconds="${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${2:-${here}/../build-fuzz}"
wpt="${VORDA_WPT_DIR:-${here}/../../shared/testdata/wpt}"
jobs="${FUZZ_JOBS:-2}"
parallel="${FUZZ_PARALLEL:-$(nproc)}"
runs="${FUZZ_RUNS:-}"

# name, then the longest input libFuzzer makes for it.
all_targets=(url:4096 bridge_request:4096 download_rules:1024 unread_title:64 permissions:4096 deep_link:4096
    forwarded_start:4096 sign_in:1024 settings_files:4096 profiles:1024 entry_exec:1024 sandbox_record:512
    panel_menu:4096)
selected=()
for entry in "${all_targets[@]}"; do
    name="${entry%%:*}"
    if [[ -z "${FUZZ_ONLY:-}" || " ${FUZZ_ONLY} " == *" ${name} "* ]]; then selected+=("${entry}"); fi
done
if [[ ${#selected[@]} -eq 0 ]]; then
    echo "fuzz: FUZZ_ONLY names no target (targets: ${all_targets[*]%%:*})" >&2
    exit 2
fi
if [[ ! "${parallel}" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz: FUZZ_PARALLEL must be a number of targets above 0, not \"${parallel}\"" >&2
    exit 2
fi
if [[ -n "${runs}" && ! "${runs}" =~ ^[0-9]+$ ]]; then
    echo "fuzz: FUZZ_RUNS must be a number of inputs, not \"${runs}\"" >&2
    exit 2
fi

werror=OFF
[[ "${FUZZ_WERROR:-}" == 1 ]] && werror=ON
CC=clang CXX=clang++ cmake -S "${here}" -B "${build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORDA_WERROR="${werror}" >/dev/null
build_targets=()
for entry in "${selected[@]}"; do build_targets+=("vorda_${entry%%:*}_fuzz"); done
cmake --build "${build}" --target "${build_targets[@]}" -j "${jobs}" >/dev/null
[[ "${FUZZ_BUILD_ONLY:-}" == 1 ]] && exit 0

mkdir -p "${build}/artifacts" "${build}/logs"

seed_url_corpus() {
    local corpus="$1"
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
}

if [[ -n "${runs}" ]]; then limit=(-runs="${runs}"); else limit=(-max_total_time="${seconds}"); fi

# One target: its corpus, its run, and its summary line in BUILD_DIR/logs/<target>.summary; a
# failure's details go to BUILD_DIR/logs/<target>.failure, printed once every target has run.
run_target() {
    local name="$1" max_len="$2" corpus artifacts log status executed
    if [[ "${name}" == url ]]; then
        corpus="${build}/corpus"
        artifacts="${build}/artifacts/"
        mkdir -p "${corpus}"
        seed_url_corpus "${corpus}"
    else
        corpus="${build}/corpus-${name}"
        artifacts="${build}/artifacts/${name}/"
        mkdir -p "${corpus}" "${artifacts}"
        cp "${here}/seeds/${name}/"* "${corpus}/"
    fi
    log="${build}/logs/${name}.log"
    status=0
    "${build}/vorda_${name}_fuzz" "${limit[@]}" -max_len="${max_len}" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="${artifacts}" "${corpus}" >"${log}" 2>&1 || status=$?
    executed="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)"
    executed="${executed:-?}"
    if [[ "${status}" -eq 0 ]]; then
        echo "fuzz ${name}: ${executed} inputs, no finding" >"${build}/logs/${name}.summary"
    else
        # What went wrong: the target's own first line before libFuzzer's or a sanitizer's report
        # (a broken invariant, an uncaught exception), with the sanitizer's one-line summary.
        local noise own sanitizer reason input
        noise='^(INFO:|#[0-9]|MS:|stat::|Loaded |Done |Running:|Executed |Dictionary:|[[:space:]]*$)'
        own="$(awk '/^==[0-9]+== ?ERROR/ { exit } { print }' "${log}" | grep -v -E "${noise}" | head -n 1 || true)"
        sanitizer="$(grep -m1 '^SUMMARY: ' "${log}" || true)"
        reason="${own:+${own} }${sanitizer:-status ${status}}"
        input="$(sed -n 's/.*Test unit written to //p' "${log}" | tail -n 1)"
        {
            echo "---- fuzz ${name} FAILED (status ${status}); from ${log}:"
            grep -v -E "${noise}" "${log}" | head -n 40 || true
        } >"${build}/logs/${name}.failure"
        echo "fuzz ${name}: FAILED after ${executed} inputs: ${reason}; input: ${input:-none written}" \
            >"${build}/logs/${name}.summary"
    fi
}

# The targets side by side, at most FUZZ_PARALLEL at a time.
running=0
for entry in "${selected[@]}"; do
    name="${entry%%:*}"
    rm -f "${build}/logs/${name}.summary" "${build}/logs/${name}.failure"
    if [[ "${running}" -ge "${parallel}" ]]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "${name}" "${entry##*:}" &
    running=$((running + 1))
done
wait

summary=()
failed=0
for entry in "${selected[@]}"; do
    name="${entry%%:*}"
    if [[ -f "${build}/logs/${name}.failure" ]]; then cat "${build}/logs/${name}.failure"; fi
    if [[ -f "${build}/logs/${name}.summary" ]]; then
        line="$(cat "${build}/logs/${name}.summary")"
    else
        line="fuzz ${name}: FAILED: the run ended without a summary"
    fi
    [[ "${line}" == *": FAILED"* ]] && failed=$((failed + 1))
    summary+=("${line}")
done

if [[ -n "${runs}" ]]; then per="${runs} inputs"; else per="${seconds} s"; fi
echo "---- fuzz summary (${per} per target)"
printf '%s\n' "${summary[@]}"
if [[ "${failed}" -ne 0 ]]; then
    echo "fuzz: ${failed} of ${#selected[@]} targets found something or could not run" >&2
    exit 1
fi
