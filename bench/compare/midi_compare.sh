#!/usr/bin/env bash
# Renders the same General MIDI files with this player (through the whole simulated machine),
# with FluidSynth and with TiMidity++ — the same SoundFont, 32 voices, linear interpolation, no
# chorus — at three settings: 22050 Hz without reverb, 22050 Hz with each one's reverb, and
# 44100 Hz without reverb. For each setting it prints a table of the CPU time (user + system)
# each needs per second of music, per file and in total, with the ratios against each peer and
# against the faster of the two, and the player's peak memory (max RSS). Every peer run is
# bounded in time: some files make a peer render forever. TiMidity++ sleeps before it exits, so
# CPU time is what is compared.
#
# usage: bench/compare/midi_compare.sh [FILE.mid ...]
#   default files: the first $OPENMSX (6) songs of openttd-openmsx, every song of
#   planetblupi-music-midi and the $SIMUTRANS (8) largest of simutrans-data's music.
#   PLAYER=path picks the player (default build/tools/qfm3play/qfm3play); LIMIT_SECONDS bounds
#   each run (120); SETTINGS="dry22 rev22 dry44" picks the settings; REPEAT=N (1) runs the three
#   N times in turn per file and keeps each one's least CPU time (and the player's largest RSS), which
#   steadies the per-file ratios on a machine that is doing other work.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
player=${PLAYER:-$top/build/tools/qfm3play/qfm3play}
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
limit=${LIMIT_SECONDS:-120}

need=()
command -v fluidsynth >/dev/null || need+=(fluidsynth)
command -v timidity >/dev/null || need+=(timidity)
for p in timgm6mb-soundfont openttd-openmsx planetblupi-music-midi simutrans-data; do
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
  mapfile -t files < <(
    { find /usr/share/games/openttd -iname '*.mid' 2>/dev/null || true; } | sort | head -n "${OPENMSX:-6}"
    { find /usr/share/planetblupi -iname '*.mid' 2>/dev/null || true; } | sort
    { find /usr/share/games/simutrans/music -iname '*.mid' -printf '%s %p\n' 2>/dev/null || true; } |
      sort -rn | head -n "${SIMUTRANS:-8}" | cut -d' ' -f2- | sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "no MIDI files to render" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/timidity.cfg" <<CFG
soundfont $soundfont
CFG
# FluidSynth sets linear interpolation by its shell command, run before the render.
echo "interp 1" > "$work/fluidsynth.cmd"

exec python3 - "$work" "$player" "$soundfont" "$limit" "${SETTINGS:-dry22 rev22 dry44}" "${REPEAT:-1}" "${files[@]}" <<'PY'
import os, resource, subprocess, sys, wave

work, player, soundfont, limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
settings, repeat, files = sys.argv[5].split(), max(1, int(sys.argv[6])), sys.argv[7:]
SETTINGS = {  # name: (rate, reverb, description)
    "dry22": (22050, False, "22050 Hz, 32 voices, no reverb"),
    "rev22": (22050, True, "22050 Hz, 32 voices, reverb on"),
    "dry44": (44100, False, "44100 Hz, 32 voices, no reverb"),
}

def run(cmd, output):
    """CPU seconds (user + system) and max RSS (KiB) of a command; None when it failed or timed out."""
    # Each writes a new file: the cost of dropping the last run's output is nobody's.
    if os.path.exists(output):
        os.remove(output)
    # A fork of this interpreter per run: RUSAGE_CHILDREN then holds only that one command.
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=limit)
            u = resource.getrusage(resource.RUSAGE_CHILDREN)
            text = f"{u.ru_utime + u.ru_stime} {u.ru_maxrss}" if done.returncode == 0 else ""
        except subprocess.TimeoutExpired:
            text = ""
        os.write(w, text.encode())
        os._exit(0)
    os.close(w)
    text = os.read(r, 100).decode()
    os.close(r)
    os.waitpid(pid, 0)
    if not text:
        return None
    cpu, rss = text.split()
    return float(cpu), int(rss)

def least(a, b):
    """The run with less CPU time, with the larger of the two peak memories; None only if both are."""
    if a is None or b is None:
        return a or b
    return min(a[0], b[0]), max(a[1], b[1])

def seconds_of(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()

def commands(name, path):
    rate, reverb, _ = SETTINGS[name]
    p = [player, path, "-o", f"{work}/p.wav", "--rate", str(rate), "--voices", "32", "--quiet"]
    if not reverb:
        p.append("--no-reverb")
    f = ["fluidsynth", "-ni", "-q", "-f", f"{work}/fluidsynth.cmd", "-F", f"{work}/f.wav", "-r", str(rate),
         "-o", "synth.polyphony=32", "-o", f"synth.reverb.active={1 if reverb else 0}", "-o", "synth.chorus.active=0",
         soundfont, path]
    t = ["timidity", "-c", f"{work}/timidity.cfg", "-Ow", "-o", f"{work}/t.wav", "-s", str(rate), "-p", "32",
         "-EFreverb=" + ("f" if reverb else "0"), "-EFchorus=0", "-EFresamp=1", path]
    return p, f, t

def ratio(peer, mine):
    return f"{peer / mine:.2f}" if peer is not None and mine else "-"

worst_rss = {}
for name in settings:
    rate, reverb, text = SETTINGS[name]
    print(f"\n== {name}: {text}; CPU seconds per second of music (lower is faster)")
    print(f"{'file':<40} {'music_s':>8} {'player':>9} {'fluid':>9} {'timid':>9} {'x_fluid':>8} {'x_timid':>8} {'x_best':>7} {'rss_MiB':>8}")
    tm = tp = tf = tt = tb = 0.0
    lowest = None  # (ratio against the file's faster peer, file)
    for path in files:
        label = os.path.basename(path)
        pc, fc, tc = commands(name, path)
        p = fl = ti = None
        for _ in range(repeat):
            mine = run(pc, f"{work}/p.wav")
            if mine is None:
                break
            p = least(p, mine)
            fl, ti = least(fl, run(fc, f"{work}/f.wav")), least(ti, run(tc, f"{work}/t.wav"))
        if p is None or mine is None:
            print(f"{label}: the player failed or ran out of time", file=sys.stderr)
            continue
        secs = seconds_of(f"{work}/p.wav")
        fcpu = fl[0] if fl else None
        tcpu = ti[0] if ti else None
        best = min(x for x in (fcpu, tcpu) if x is not None) if (fcpu or tcpu) else None
        per = lambda c: f"{c / secs:.5f}" if c is not None else "-"
        print(f"{label:<40} {secs:8.1f} {per(p[0]):>9} {per(fcpu):>9} {per(tcpu):>9} {ratio(fcpu, p[0]):>8} "
              f"{ratio(tcpu, p[0]):>8} {ratio(best, p[0]):>7} {p[1] / 1024:8.1f}")
        worst_rss[label] = max(worst_rss.get(label, (0, 0))[0], p[1]), secs
        if best is not None and p[0] > 0 and (lowest is None or best / p[0] < lowest[0]):
            lowest = (best / p[0], label)
        if fcpu is not None and tcpu is not None:  # totals only over files that all three rendered
            tm += secs; tp += p[0]; tf += fcpu; tt += tcpu; tb += min(fcpu, tcpu)
    if tp > 0:
        print(f"{'total (' + name + ')':<40} {tm:8.1f} {tp / tm:9.5f} {tf / tm:9.5f} {tt / tm:9.5f} {tf / tp:8.2f} "
              f"{tt / tp:8.2f} {min(tf, tt) / tp:7.2f}")
        print(f"  real-time factor in CPU time: player {tm / tp:.0f}x, FluidSynth {tm / tf:.0f}x, TiMidity++ {tm / tt:.0f}x; "
              f"player vs the faster peer in total: {min(tf, tt) / tp:.2f}x (per file, vs its faster peer: {tb / tp:.2f}x)")
    if lowest:
        print(f"  lowest per-file ratio against the file's faster peer ({name}): {lowest[0]:.2f}x ({lowest[1]})")

# Peak memory (max RSS) of the player: over the songs of about ten minutes, and over all.
ten = [(rss, secs, label) for label, (rss, secs) in worst_rss.items() if 540 <= secs <= 660]
if ten:
    rss, secs, label = max(ten)
    print(f"\nplayer peak memory (max RSS), songs of 9 to 11 minutes: {rss / 1024:.1f} MiB ({label}, {secs:.0f} s)")
if worst_rss:
    rss, secs, label = max((rss, secs, label) for label, (rss, secs) in worst_rss.items())
    print(f"player peak memory (max RSS), all songs: {rss / 1024:.1f} MiB ({label}, {secs:.0f} s)")
PY
