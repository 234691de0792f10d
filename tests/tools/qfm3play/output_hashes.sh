#!/usr/bin/env bash
# Renders every MIDI file of the conformance suite and of the Debian music packages with the
# player at the settings the tests and the benchmarks use, and records (record) or checks (check,
# the default) the SHA-256 of each WAV file against output_hashes.txt beside this script. The
# list is the player's sound as it stands: a change that is not meant to change the sound must
# leave every line as it is.
#
# usage: output_hashes.sh [check|record] [PLAYER]   (PLAYER: default build/tools/qfm3play/qfm3play)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
mode=${1:-check}
player=${2:-$top/build/tools/qfm3play/qfm3play}
list="$here/output_hashes.txt"
suite=${QFM3_MIDI_CONFORMANCE_DIR:-$top/../shared/testdata/midi-conformance}
[ -d "$suite" ] || suite=/work/shared/testdata/midi-conformance
[ -x "$player" ] || { echo "no player at $player" >&2; exit 2; }

# Setting name -> player arguments. The gtest output_hashes_test knows the same names.
declare -A args=(
  [suite]="--tail-ms 300"
  [suite-dry]="--tail-ms 300 --no-reverb"
  [low]="--rate 11025 --voices 8 --tail-ms 100"
  [default]="--tail-ms 2000"
  [bench]="--rate 22050 --voices 32 --no-reverb"
  [bench-reverb]="--rate 22050 --voices 32"
  [hi]="--rate 44100 --voices 32 --no-reverb"
  [hi-reverb]="--rate 44100 --voices 16"
)
suite_settings=(suite suite-dry low hi-reverb)
song_settings=(default bench bench-reverb hi hi-reverb low)
songs=$(find /usr/share/games/openttd/baseset/openmsx /usr/share/planetblupi /usr/share/games/simutrans/music \
        -iname '*.mid' 2>/dev/null | sort || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs_file="$work/jobs"
: > "$jobs_file"
for f in "$suite"/*.mid; do
  for s in "${suite_settings[@]}"; do echo "$s conformance/$(basename "$f") $f" >> "$jobs_file"; done
done
for f in $songs; do
  for s in "${song_settings[@]}"; do echo "$s $f $f" >> "$jobs_file"; done
done

export work player
# Associative arrays do not cross into xargs' shells: pass each job's arguments expanded.
while read -r s key path; do echo "$s" "$key" "$path" "${args[$s]}"; done < "$jobs_file" > "$work/expanded"
xargs -P "$(nproc)" -L 1 bash -c '
  s=$0 key=$1 path=$2; shift 2
  out="$work/$(echo "$s $key" | sha256sum | cut -c1-16).wav"
  if "$player" "$path" -o "$out" "$@" --quiet 2>/dev/null; then echo "$(sha256sum < "$out" | cut -c1-64) $s $key"
  else echo "refused $s $key"; fi
  rm -f "$out"' < "$work/expanded" | sort -k3,3 -k2,2 > "$work/now"

if [ "$mode" = record ]; then
  cp "$work/now" "$list"
  echo "recorded $(wc -l < "$list") outputs in $list"
  exit 0
fi
# Only the inputs present on this machine are checked.
fail=0
checked=0
while read -r hash s key; do
  want=$(awk -v s="$s" -v k="$key" '$2 == s && $3 == k {print $1}' "$list")
  if [ -z "$want" ]; then echo "not in the list: $s $key"; fail=1; continue; fi
  checked=$((checked + 1))
  [ "$want" = "$hash" ] || { echo "DIFFERS: $s $key"; fail=1; }
done < "$work/now"
echo "$checked outputs checked"
[ $fail -eq 0 ] && echo "all identical"
exit $fail
