#!/usr/bin/env bash
# The player's peak memory (max RSS) against a MIDI song's length: generates songs of the same
# density (six notes over six channels every eighth of a second, all sixteen channels in use)
# lasting each of the given minutes, renders each at 22050 Hz with 32 voices, and prints the
# peak and the CPU time per song. Memory that does not grow with the song keeps the peaks level.
#
# usage: bench/compare/long_song_memory.sh [MINUTES ...]   (default: 1 10 60)
#   PLAYER=path picks the player (default build/tools/qfm3play/qfm3play).
#   VIA=mpu plays the songs through the MPU-401 from a DOS program instead of the API path.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
player=${PLAYER:-$top/build/tools/qfm3play/qfm3play}
[ -x "$player" ] || "$top/scripts/build" release >&2
minutes=("$@")
[ ${#minutes[@]} -gt 0 ] || minutes=(1 10 60)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export QFM3_VIA=${VIA:-}
exec python3 - "$work" "$player" "${minutes[@]}" <<'PY'
import os, random, resource, struct, subprocess, sys

work, player, minutes = sys.argv[1], sys.argv[2], [float(m) for m in sys.argv[3:]]

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))

def song(path, length_min):
    """A format-0 file: 120 bpm at 480 ticks a quarter, chords of six notes every 120 ticks."""
    rng = random.Random(1)
    ev = bytearray(vlq(0) + b"\xff\x51\x03" + (500000).to_bytes(3, "big"))
    for ch in range(16):
        if ch != 9:
            ev += vlq(0) + bytes([0xC0 | ch, (ch * 8) % 128])
    end, t, last = int(length_min * 60 * 960), 0, 0
    while t < end:
        notes = [(ch, rng.randint(36, 84)) for ch in rng.sample(range(16), 6)]
        for ch, n in notes:
            ev += vlq(t - last) + bytes([0x90 | ch, n, 100])
            last = t
        t += 120
        for ch, n in notes:
            ev += vlq(t - last) + bytes([0x80 | ch, n, 0])
            last = t
    ev += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(ev)) + ev)

via = ["--via", os.environ["QFM3_VIA"]] if os.environ.get("QFM3_VIA") else []
print(f"{'minutes':>8} {'file_KiB':>9} {'cpu_s':>7} {'rss_MiB':>8}")
for m in minutes:
    path = f"{work}/song.mid"
    song(path, m)
    # A fork per run: RUSAGE_CHILDREN then holds only that one render.
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        done = subprocess.run([player, path, "-o", f"{work}/out.wav", "--rate", "22050", "--voices", "32",
                               "--no-reverb", "--quiet"] + via, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        u = resource.getrusage(resource.RUSAGE_CHILDREN)
        os.write(w, (f"{u.ru_utime + u.ru_stime} {u.ru_maxrss}" if done.returncode == 0 else "").encode())
        os._exit(0)
    os.close(w)
    text = os.read(r, 100).decode()
    os.close(r)
    os.waitpid(pid, 0)
    if os.path.exists(f"{work}/out.wav"):
        os.remove(f"{work}/out.wav")
    if not text:
        print(f"{m:8g}: the player failed", file=sys.stderr)
        continue
    cpu, rss = text.split()
    print(f"{m:8g} {os.path.getsize(path) / 1024:9.0f} {float(cpu):7.2f} {int(rss) / 1024:8.1f}")
PY
