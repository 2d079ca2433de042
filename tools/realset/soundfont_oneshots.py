#!/usr/bin/python3
"""Renders drum one-shots from Debian's General MIDI soundfont with FluidSynth.

  soundfont_oneshots.py OUTDIR [PRESET:NOTE ...]

Each PRESET:NOTE (a drum kit of bank 128 and a General MIDI percussion note)
becomes OUTDIR/sf-PRESET-NOTE.wav: the note struck once at velocity 110 on
the percussion channel, 48 kHz stereo 32-bit float, reverb and chorus off,
4 s long. Without notes, every kit and note of the six instruments is
rendered and listed with an SHA-256 of its samples, so that duplicates (kits
sharing a sample) can be seen. Files that exist are kept. All notes go
through one FluidSynth run (one strike every 5 s), which is then cut apart:
loading the soundfont takes longer than playing a note.
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile

SOUNDFONT = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"
NOTES = {"kick": [35, 36], "snare": [38, 40], "clap": [39], "tom": [41, 43, 45, 47, 48, 50],
         "chat": [42, 44], "ohat": [46]}
KITS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 24, 25, 32, 33, 34, 35, 36,
        40, 41, 42, 48]
RATE = 48000
TICKS = 960          # per second: 480 per quarter at the default 120 bpm
SPACING = 5          # seconds between strikes
KEEP = 4             # seconds kept of each


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi(pairs):
    ev = b""
    for i, (kit, note) in enumerate(pairs):
        ev += vlq(0 if i == 0 else (SPACING * TICKS - TICKS * 3 // 2)) + bytes([0xC9, kit])
        ev += vlq(0) + bytes([0x99, note, 110])
        ev += vlq(TICKS * 3 // 2) + bytes([0x89, note, 0])
    ev += vlq(SPACING * TICKS) + bytes([0xFF, 0x2F, 0x00])
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(ev)) + ev


def write_wav(path, frames):
    data = frames
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack(
        "<IHHIIHH", 16, 3, 2, RATE, RATE * 8, 8, 32) + b"data" + struct.pack("<I", len(data))
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(header + data)
    os.replace(tmp, path)


def render(pairs, out):
    todo = [p for p in pairs if not os.path.exists(os.path.join(out, f"sf-{p[0]}-{p[1]}.wav"))]
    if not todo:
        return
    with tempfile.TemporaryDirectory() as t:
        mid, wav = os.path.join(t, "n.mid"), os.path.join(t, "n.raw")
        with open(mid, "wb") as f:
            f.write(midi(todo))
        subprocess.run(["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.6", "-r", str(RATE),
                        "-O", "float", "-T", "raw", "-E", "little", "-F", wav, SOUNDFONT, mid],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(wav, "rb") as f:
            raw = f.read()
    frame = 8  # two float32 channels
    for i, (kit, note) in enumerate(todo):
        a = i * SPACING * RATE * frame
        piece = raw[a:a + KEEP * RATE * frame]
        piece += bytes(KEEP * RATE * frame - len(piece))
        write_wav(os.path.join(out, f"sf-{kit}-{note}.wav"), piece)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if len(sys.argv) > 2:
        render([tuple(int(v) for v in w.split(":")) for w in sys.argv[2:]], out)
        return 0
    pairs = [(kit, note) for notes in NOTES.values() for note in notes for kit in KITS]
    render(pairs, out)
    for inst, notes in NOTES.items():
        for note in notes:
            for kit in KITS:
                with open(os.path.join(out, f"sf-{kit}-{note}.wav"), "rb") as f:
                    print(inst, kit, note, hashlib.sha256(f.read()[44:]).hexdigest()[:12])
    return 0


if __name__ == "__main__":
    sys.exit(main())
