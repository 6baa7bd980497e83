#!/usr/bin/env bash
# Installing a large MSI package against named peers, in one run on one package:
#   msiextract   msitools' extractor: every file out of the package (the floor for unpacking)
#   ours         lw-msiexec /i into a fresh fake machine (staging, checks, files in place,
#                registry, the cached package, the record)
#   cp -r        copying the already extracted tree (what writing the files alone costs)
# plus ours on the same package without its MsiFileHash table (what checking every file's MD5
# costs) and on a package of the same files at a quarter of their size (peak memory does not
# follow the package's bytes).
# Each measurement is taken RUNS times (default 5) in rotating order, each after a sync, on a
# package built once by wixl (FILES files, default 2000, of BYTES bytes each, default 137000: a
# package of about 137 MB). Prints medians, the ratio to msiextract and peak resident memory as
# a table, then one JSON row (see bench/lib.sh). The installed files are compared with
# msiextract's before the times count.
# Usage: bench/msi_bench.sh   (RUNS, FILES, BYTES from the environment; LW_BENCH_QUICK=1: 300 files)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if [ "$bench_quick" = 1 ]; then runs=${RUNS:-3}; files=${FILES:-300}; else runs=${RUNS:-5}; files=${FILES:-2000}; fi
bytes=${BYTES:-137000}
repo=$bench_repo
build=$bench_build_dir
bench_build lw-msiexec
msiexec=$build/tools/lw-msiexec/lw-msiexec

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_package() {  # folder files bytes
  python3 "$repo/tests/fixtures/msi/large_package.py" "$1" "$2" "$3" >/dev/null
  (cd "$1" && wixl -a x64 -o large.msi large.wxs)
}
make_package "$work/big" "$files" "$bytes"
make_package "$work/quarter" "$files" $((bytes / 4))
mkdir "$work/nohash" && cp "$work/big/large.msi" "$work/nohash/large.msi"
msibuild "$work/nohash/large.msi" -q "DROP TABLE \`MsiFileHash\`"
package_bytes=$(stat -c %s "$work/big/large.msi")
code="{6C1F3A52-7D0B-4E36-9A44-2B8F0D6E8A00}"

# Runs a command under GNU time; appends "seconds kib" to the file named $1.
measure() {
  local out=$1
  shift
  sync
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
    cat "$work/stderr.txt" >&2
    echo "failed: $*" >&2
    exit 1
  }
  cat "$work/time.txt" >>"$out"
}

run_msiextract() {
  rm -rf "$work/x" && mkdir "$work/x"
  measure "$work/msiextract.txt" msiextract -C "$work/x" "$work/big/large.msi"
}
run_ours() {  # name package
  rm -rf "$work/machine" && mkdir "$work/machine"
  LAUNCHWEAVE_ROOT=$work/machine measure "$work/$1.txt" "$msiexec" /i "$2" /qn
}
mkdir "$work/tree" && msiextract -C "$work/tree" "$work/big/large.msi" >/dev/null
run_cp() {
  rm -rf "$work/copy"
  measure "$work/cp.txt" cp -r "$work/tree" "$work/copy"
}

steps=(run_msiextract "run_ours ours $work/big/large.msi" run_cp
       "run_ours nohash $work/nohash/large.msi" "run_ours quarter $work/quarter/large.msi")
for ((i = 0; i < runs; i++)); do
  for ((j = 0; j < ${#steps[@]}; j++)); do
    ${steps[$(((i + j) % ${#steps[@]}))]}
  done
done
# The last install is checked: every file there, the product registered.
rm -rf "$work/machine" && mkdir "$work/machine"
LAUNCHWEAVE_ROOT=$work/machine "$msiexec" /i "$work/big/large.msi" /qn
installed=$(find "$work/machine/Program Files" -type f | wc -l)
[ "$installed" -eq "$files" ] || { echo "installed $installed files, not $files" >&2; exit 1; }
[ -f "$work/machine/Installer/$code.json" ] || { echo "no record" >&2; exit 1; }
# Byte for byte what msiextract unpacked (same relative names below each tree's one top folder).
(cd "$work/tree" && find . -type f -exec sha1sum {} + | sed 's|^\([0-9a-f]*\)  \./[^/]*/|\1  |' | sort) >"$work/peer.sums"
(cd "$work/machine/Program Files" && find . -type f -exec sha1sum {} + | sed 's|^\([0-9a-f]*\)  \./[^/]*/|\1  |' | sort) >"$work/ours.sums"
cut -d' ' -f1 "$work/peer.sums" | sort >"$work/peer.hashes"
cut -d' ' -f1 "$work/ours.sums" | sort >"$work/ours.hashes"
cmp -s "$work/peer.hashes" "$work/ours.hashes" || { echo "installed files differ from msiextract's" >&2; exit 1; }

median() {  # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
m_x=$(median "$work/msiextract.txt" 1)
m_ours=$(median "$work/ours.txt" 1)
m_cp=$(median "$work/cp.txt" 1)
m_quarter=$(median "$work/quarter.txt" 1)
m_nohash=$(median "$work/nohash.txt" 1)
rss_x=$(median "$work/msiextract.txt" 2)
rss_ours=$(median "$work/ours.txt" 2)
rss_quarter=$(median "$work/quarter.txt" 2)
ratio=$(awk -v a="$m_ours" -v b="$m_x" 'BEGIN {printf "%.2f", a / b}')
ratio_cp=$(awk -v a="$m_ours" -v b="$m_cp" 'BEGIN {printf "%.2f", a / b}')
ratio_nohash=$(awk -v a="$m_nohash" -v b="$m_x" 'BEGIN {printf "%.2f", a / b}')

printf 'MSI install, %d files, package %.1f MB, %d runs (medians)\n' "$files" \
  "$(awk -v b="$package_bytes" 'BEGIN {print b / 1e6}')" "$runs"
printf '  %-28s %9s %14s\n' "" "seconds" "peak RSS (MiB)"
printf '  %-28s %9.2f %14.1f\n' "msiextract" "$m_x" "$(awk -v k="$rss_x" 'BEGIN {print k / 1024}')"
printf '  %-28s %9.2f %14.1f\n' "ours (lw-msiexec /i)" "$m_ours" \
  "$(awk -v k="$rss_ours" 'BEGIN {print k / 1024}')"
printf '  %-28s %9.2f %14s\n' "cp -r of the extracted tree" "$m_cp" "-"
printf '  %-28s %9.2f %14.1f\n' "ours, no MsiFileHash rows" "$m_nohash" \
  "$(awk -v k="$(median "$work/nohash.txt" 2)" 'BEGIN {print k / 1024}')"
printf '  %-28s %9.2f %14.1f\n' "ours, a quarter of the bytes" "$m_quarter" \
  "$(awk -v k="$rss_quarter" 'BEGIN {print k / 1024}')"
printf '  ours / msiextract: %s (without MsiFileHash rows: %s)    ours / cp -r: %s\n' "$ratio" \
  "$ratio_nohash" "$ratio_cp"
printf '{"bench":"msi","row":"MSI install vs msiextract","unit":"s","ours":%s,"peer":%s,"peer_name":"msiextract","ratio":%s,"load":"%s","bench_name":"msi_install","files":%d,"package_bytes":%d,"runs":%d,"msiextract_s":%s,"ours_s":%s,"cp_s":%s,"ratio_msiextract":%s,"ratio_msiextract_no_hash":%s,"ratio_cp":%s,"msiextract_peak_kib":%s,"ours_peak_kib":%s,"ours_quarter_bytes_peak_kib":%s}\n' \
  "$m_ours" "$m_x" "$ratio" "$(uptime | sed 's/.*load average: //')" "$files" "$package_bytes" "$runs" "$m_x" "$m_ours" "$m_cp" "$ratio" "$ratio_nohash" "$ratio_cp" "$rss_x" \
  "$rss_ours" "$rss_quarter"
