#!/usr/bin/env bash
# Peak memory (max RSS) of the player on WAV input of a minute and of an hour: the player reads
# the file in pieces as the stream consumes it, so the hour must peak within a few MiB of the
# minute. Generated files: 16-bit stereo at 44100 Hz through the wave stream, the same at
# 44000 Hz (resampled to 44100), and 8-bit mono at 22050 Hz through --via sb. Prints one line per
# file: setting, length, seconds of CPU time (user + system), max RSS in KiB (GNU time).
#
# usage: bench/player/wav_memory.sh   (PLAYER=path picks the player; MINUTES=60 the long length)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
player=${PLAYER:-$top/build/tools/qfm3play/qfm3play}
long_minutes=${MINUTES:-60}
[ -x "$player" ] || { echo "no player at $player" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$player" "$work" "$long_minutes" <<'PY'
import math, os, struct, subprocess, sys

player, work, long_minutes = sys.argv[1], sys.argv[2], int(sys.argv[3])
# GNU time, whose own small size is all that it adds: a child forked from this interpreter would
# report the interpreter's resident size as its peak.
time_tool = '/usr/bin/time'
if not os.access(time_tool, os.X_OK):
    sys.exit('needs GNU time at /usr/bin/time (Debian package time)')

def write_wav(path, rate, channels, bits, seconds):
    frame = channels * bits // 8
    frames = rate * seconds
    with open(path, 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + frames * frame) + b'WAVEfmt ' +
                struct.pack('<IHHIIHH', 16, 1, channels, rate, rate * frame, frame, bits) +
                b'data' + struct.pack('<I', frames * frame))
        # One second of a tone, written over and over.
        if bits == 16:
            second = struct.pack('<%dh' % (rate * channels),
                                 *[int(12000 * math.sin(2 * math.pi * 440 * (i // channels) / rate)) for i in range(rate * channels)])
        else:
            second = bytes(128 + int(100 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(rate * channels))
        for _ in range(seconds):
            f.write(second)

settings = [('api 16-bit stereo 44100 Hz', 44100, 2, 16, []),
            ('api 16-bit stereo 44000 Hz (resampled)', 44000, 2, 16, []),
            ('sb 8-bit mono 22050 Hz', 22050, 1, 8, ['--via', 'sb'])]
print('%-40s %8s %8s %12s' % ('setting', 'length', 'cpu s', 'max RSS KiB'))
for name, rate, channels, bits, extra in settings:
    for minutes in (1, long_minutes):
        path = os.path.join(work, 'in.wav')
        write_wav(path, rate, channels, bits, 60 * minutes)
        report = os.path.join(work, 'time.txt')
        subprocess.run([time_tool, '-f', '%M %U %S', '-o', report, player, path, '-o', os.path.join(work, 'out.wav'),
                        '--quiet'] + extra, check=True)
        rss, user, system = open(report).read().split()[-3:]
        print('%-40s %6d m %8.2f %12d' % (name, minutes, float(user) + float(system), int(rss)), flush=True)
        os.remove(path)
        os.remove(os.path.join(work, 'out.wav'))
PY
