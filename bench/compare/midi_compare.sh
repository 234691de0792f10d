#!/usr/bin/env bash
# Renders the same General MIDI files with this player (through the whole simulated machine),
# with FluidSynth and with TiMidity++ — the same SoundFont, 22050 Hz, 32 voices, linear
# interpolation, no reverb or chorus — and prints the CPU time (user + system) each needs per
# second of music, and the ratios. Every peer run is bounded in time: some files make a peer
# render forever. TiMidity++ sleeps before it exits, so CPU time is what is compared.
#
# usage: bench/compare/midi_compare.sh [FILE.mid ...]   (default: songs from Debian packages)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
player="$top/build/tools/qfm3play/qfm3play"
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
limit=${LIMIT_SECONDS:-120}

need=()
command -v fluidsynth >/dev/null || need+=(fluidsynth)
command -v timidity >/dev/null || need+=(timidity)
for p in freedoom openttd-openmsx planetblupi-music-midi; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq || true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >&2
fi
[ -x "$player" ] || "$top/scripts/build" release >&2

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  mapfile -t files < <( { find /usr/share/games/freedoom /usr/share/games/openttd /usr/share/planetblupi \
      -iname '*.mid' 2>/dev/null || true; } | sort | head -n "${FILES:-6}")
  # Freedoom keeps its music inside WAD files; use only plain MIDI files found on disk.
fi
[ ${#files[@]} -gt 0 ] || { echo "no MIDI files to render" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/timidity.cfg" <<CFG
soundfont $soundfont
CFG
# FluidSynth sets linear interpolation by its shell command, run before the render.
echo "interp 1" > "$work/fluidsynth.cmd"

# CPU seconds (user + system) of a command, bounded by the time limit; empty when it timed out.
cpu_of() {
  python3 - "$limit" "$@" <<'PY'
import resource, subprocess, sys
limit, cmd = float(sys.argv[1]), sys.argv[2:]
try:
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit)
except subprocess.TimeoutExpired:
    print("")
    sys.exit(0)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{u.ru_utime + u.ru_stime:.4f}" if done.returncode == 0 else "")
PY
}

# The music's length: what this player wrote, in seconds.
length_of() { soxi -D "$1" 2>/dev/null || python3 -c "import wave,sys;w=wave.open(sys.argv[1]);print(w.getnframes()/w.getframerate())" "$1"; }

printf '%-40s %9s %12s %12s %12s %8s %8s\n' file music_s player_cpu/s fluid_cpu/s timid_cpu/s x_fluid x_timid
tp=0 tf=0 tt=0 tm=0
for f in "${files[@]}"; do
  name=$(basename "$f")
  p=$(cpu_of "$player" "$f" -o "$work/p.wav" --rate 22050 --voices 32 --no-reverb --quiet)
  [ -n "$p" ] || { echo "$name: the player failed or ran out of time" >&2; continue; }
  secs=$(length_of "$work/p.wav")
  fl=$(cpu_of fluidsynth -ni -q -f "$work/fluidsynth.cmd" -F "$work/f.wav" -r 22050 -o synth.polyphony=32 \
       -o synth.reverb.active=0 -o synth.chorus.active=0 "$soundfont" "$f")
  ti=$(cpu_of timidity -c "$work/timidity.cfg" -Ow -o "$work/t.wav" -s 22050 -p 32 -EFreverb=0 -EFchorus=0 \
       -EFresamp=1 "$f")
  per() { [ -n "$1" ] && awk -v c="$1" -v s="$secs" 'BEGIN{printf "%.5f", c/s}' || echo "-"; }
  ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN{ if (a>0) printf "%.2f", b/a; else print "-"}' || echo "-"; }
  printf '%-40s %9.1f %12s %12s %12s %8s %8s\n' "$name" "$secs" "$(per "$p")" "$(per "$fl")" "$(per "$ti")" \
    "$(ratio "$p" "$fl")" "$(ratio "$p" "$ti")"
  tp=$(awk -v a="$tp" -v b="$p" 'BEGIN{print a+b}')
  tm=$(awk -v a="$tm" -v b="$secs" 'BEGIN{print a+b}')
  [ -n "$fl" ] && tf=$(awk -v a="$tf" -v b="$fl" 'BEGIN{print a+b}')
  [ -n "$ti" ] && tt=$(awk -v a="$tt" -v b="$ti" 'BEGIN{print a+b}')
done
awk -v p="$tp" -v f="$tf" -v t="$tt" -v m="$tm" 'BEGIN{
  if (m <= 0) exit;
  printf "total: %.1f s of music; real-time factor in CPU time: player %.0fx, FluidSynth %.0fx, TiMidity++ %.0fx\n",
         m, (p>0?m/p:0), (f>0?m/f:0), (t>0?m/t:0) }'
