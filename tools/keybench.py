#!/usr/bin/python3
"""Key evaluation: renders cadences in known keys with fluidsynth (fluid-soundfont-gm) from
generated MIDI files, runs TALVOR's analyser (talvor_keyscan) and the QM key detector
(qm_keyscan) on them, and scores both with the MIREX weighting (mir_eval).

usage: tools/keybench.py BUILD_DIR [WORK_DIR]
Needs Debian's python3 with python3-mir-eval, fluidsynth and fluid-soundfont-gm."""

import os
import struct
import subprocess
import sys

import mir_eval
import numpy as np

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TICKS = 480          # per quarter note; 120 bpm: one quarter = 0.5 s
SAMPLE_RATE = 44100


def key_name(root, major):
    return "%s %s" % (NAMES[root % 12], "major" if major else "minor")


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) pairs; returns an MTrk chunk."""
    data = b""
    now = 0
    for tick, msg in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90)):
        data += var_len(tick - now) + msg
        now = tick
    data += var_len(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


# Chords as (degree offsets from the tonic); each chord lasts 2 quarters (1 s).
MAJOR_CYCLES = [[(0, 4, 7), (5, 9, 12), (7, 11, 14), (0, 4, 7)],
                [(0, 4, 7), (9, 12, 16), (2, 5, 9), (7, 11, 14)]]
MINOR_CYCLES = [[(0, 3, 7), (5, 8, 12), (7, 11, 14), (0, 3, 7)],
                [(0, 3, 7), (8, 12, 15), (5, 8, 12), (7, 11, 14)]]


VOICE_TONES = (0, 1)   # which chord tones the voice sings, as indices into the chord


def passage_events(root, major, seconds, start_tick):
    """Piano chords (ch 0), bass (ch 1) and a voice line (ch 2) for one passage."""
    cycles = MAJOR_CYCLES if major else MINOR_CYCLES
    events = []
    chord_ticks = 2 * TICKS
    for c in range(int(seconds)):
        chord = cycles[(c // 4) % 2][c % 4]
        t = start_tick + c * chord_ticks
        base = 60 + root - (12 if root > 6 else 0)
        for offset in chord:
            events.append((t, bytes([0x90, base + offset, 70])))
            events.append((t + chord_ticks - 10, bytes([0x80, base + offset, 0])))
        bass = 36 + root + chord[0] % 12
        events.append((t, bytes([0x91, bass, 90])))
        events.append((t + chord_ticks - 10, bytes([0x81, bass, 0])))
        # Voice: two chord tones an octave up, as two quarter notes.
        for q, offset in enumerate(chord[i] for i in VOICE_TONES):
            note = base + 12 + offset
            events.append((t + q * TICKS, bytes([0x92, note, 80])))
            events.append((t + (q + 1) * TICKS - 10, bytes([0x82, note, 0])))
    return events


def write_midi(path, passages, voice_only=False):
    events = [(0, bytes([0xC0, 0])), (0, bytes([0xC1, 33])), (0, bytes([0xC2, 53]))]
    tick = 0
    for root, major, seconds in passages:
        events += passage_events(root, major, seconds, tick)
        tick += int(seconds) * 2 * TICKS
    if voice_only:
        events = [e for e in events if (e[1][0] & 0x0F) == 2]
    tempo = b"\x00\xFF\x51\x03\x07\xA1\x20"   # 500000 us per quarter
    header = b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS)
    body = track(events)
    body = b"MTrk" + struct.pack(">I", len(body) - 8 + len(tempo)) + tempo + body[8:]
    with open(path, "wb") as f:
        f.write(header + body)


def render(mid, wav):
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(SAMPLE_RATE), "-F", wav, SOUNDFONT, mid],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_talvor(build, wav):
    out = subprocess.run([os.path.join(build, "tools", "talvor_keyscan"), wav], check=True, capture_output=True,
                         text=True).stdout
    return [(float(a), int(b), c == "major") for a, b, c, _ in (line.split() for line in out.splitlines())]


def run_qm(build, wav):
    out = subprocess.run([os.path.join(build, "tools", "qm_keyscan"), wav], check=True, capture_output=True,
                         text=True).stdout
    return [(float(a), int(b), c == "major") for a, b, c in (line.split() for line in out.splitlines())]


def key_at(segments, t):
    current = None
    for start, root, major in segments:
        if start <= t:
            current = (root, major)
    return current if current is not None else (segments[0][1], segments[0][2])


def longest_key(segments, duration):
    spans = {}
    for i, (start, root, major) in enumerate(segments):
        end = segments[i + 1][0] if i + 1 < len(segments) else duration
        spans[(root, major)] = spans.get((root, major), 0.0) + end - max(0.0, start)
    return max(spans.items(), key=lambda kv: kv[1])[0]


def score(ref, est):
    return mir_eval.key.weighted_score(key_name(*ref), key_name(*est))


def main():
    build = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "/tmp/talvor-keybench")
    os.makedirs(work, exist_ok=True)
    detectors = {"TALVOR": run_talvor, "QM": run_qm}

    # Single-key files: all 24 keys, 32 s each.
    single = {d: [] for d in detectors}
    spurious = {d: 0 for d in detectors}
    for root in range(12):
        for major in (True, False):
            name = "%s_%s" % (NAMES[root].replace("#", "s"), "maj" if major else "min")
            mid, wav = os.path.join(work, name + ".mid"), os.path.join(work, name + ".wav")
            write_midi(mid, [(root, major, 32)])
            render(mid, wav)
            for d, run in detectors.items():
                segs = run(build, wav)
                est = longest_key(segs, 32.0)
                single[d].append(((root, major), est))
                if len(segs) > 1:
                    spurious[d] += 1

    # The voice line alone (what the analysis sees after vocal separation), 24 keys: once
    # singing each chord's root and third, once its fifth and third (never the tonic's root).
    global VOICE_TONES
    voice = {}
    for label, tones in (("root and third", (0, 1)), ("fifth and third", (2, 1))):
        VOICE_TONES = tones
        voice[label] = {d: [] for d in detectors}
        for root in range(12):
            for major in (True, False):
                name = "voice_%d_%s_%s" % (tones[0], NAMES[root].replace("#", "s"), "maj" if major else "min")
                mid, wav = os.path.join(work, name + ".mid"), os.path.join(work, name + ".wav")
                write_midi(mid, [(root, major, 32)], voice_only=True)
                render(mid, wav)
                for d, run in detectors.items():
                    voice[label][d].append(((root, major), longest_key(run(build, wav), 32.0)))
    VOICE_TONES = (0, 1)

    # Modulations: 40 s in one key, then 40 s in another.
    moves = [("+2 semitones", lambda r, m: ((r + 2) % 12, m)),
             ("relative minor", lambda r, m: ((r + 9) % 12, False) if m else ((r + 3) % 12, True)),
             ("dominant", lambda r, m: ((r + 7) % 12, m)),
             ("parallel mode", lambda r, m: (r, not m))]
    changes = {d: [] for d in detectors}
    for move, target in moves:
        for root, major in [(0, True), (2, True), (4, False), (7, True), (9, False), (10, True)]:
            to = target(root, major)
            name = "mod_%s_%d_%d" % (move.replace(" ", "_").replace("+", "up"), root, int(major))
            mid, wav = os.path.join(work, name + ".mid"), os.path.join(work, name + ".wav")
            write_midi(mid, [(root, major, 40), (to[0], to[1], 40)])
            render(mid, wav)
            for d, run in detectors.items():
                segs = run(build, wav)
                first = key_at(segs, 20.0)
                second = key_at(segs, 79.0)
                found = [s for s in segs if s[0] > 20.0 and (s[1], s[2]) == to]
                error = (found[0][0] - 40.0) if found else None
                changes[d].append((move, (root, major), to, first, second, error))

    # Interludes: 30 s, 6 s in another key, 30 s back: the interlude should not show.
    interludes = {d: 0 for d in detectors}
    interlude_files = [(0, True, 7, True), (5, True, 2, False), (9, False, 0, True), (4, False, 11, True)]
    for root, major, other, other_major in interlude_files:
        name = "interlude_%d_%d" % (root, other)
        mid, wav = os.path.join(work, name + ".mid"), os.path.join(work, name + ".wav")
        write_midi(mid, [(root, major, 30), (other, other_major, 6), (root, major, 30)])
        render(mid, wav)
        for d, run in detectors.items():
            segs = run(build, wav)
            if all((s[1], s[2]) == (root, major) for s in segs):
                interludes[d] += 1

    print("Single-key files (24 keys, 32 s each; key = the longest detected key)")
    for d in detectors:
        exact = sum(1 for ref, est in single[d] if ref == est)
        weighted = np.mean([score(ref, est) for ref, est in single[d]])
        print("  %-7s exact %2d/24 (%.1f %%)  MIREX weighted %.3f  files with more than one segment: %d"
              % (d, exact, 100.0 * exact / 24, weighted, spurious[d]))
        for ref, est in single[d]:
            if ref != est:
                print("          %s read as %s" % (key_name(*ref), key_name(*est)))

    for label, results in voice.items():
        print("Voice line alone, singing %s of each chord (24 keys, 32 s each)" % label)
        for d in detectors:
            exact = sum(1 for ref, est in results[d] if ref == est)
            weighted = np.mean([score(ref, est) for ref, est in results[d]])
            print("  %-7s exact %2d/24 (%.1f %%)  MIREX weighted %.3f" % (d, exact, 100.0 * exact / 24, weighted))

    print("Modulation files (40 s + 40 s; sections scored at 20 s and 79 s)")
    for d in detectors:
        rows = changes[d]
        section_scores = [score(r[1], r[3]) for r in rows] + [score(r[2], r[4]) for r in rows]
        section_exact = sum(1 for r in rows if r[1] == r[3]) + sum(1 for r in rows if r[2] == r[4])
        errors = [r[5] for r in rows if r[5] is not None]
        print("  %-7s sections exact %d/%d  MIREX weighted %.3f  changes found %d/%d"
              % (d, section_exact, 2 * len(rows), np.mean(section_scores), len(errors), len(rows)))
        if errors:
            print("          change time error (detected - true): mean %+.2f s, min %+.2f s, max %+.2f s"
                  % (np.mean(errors), min(errors), max(errors)))
        for move, _ in moves:
            sub = [r for r in rows if r[0] == move]
            found = [r[5] for r in sub if r[5] is not None]
            print("          %-15s found %d/%d%s" % (move, len(found), len(sub),
                                                    ("  errors " + " ".join("%+.1f" % e for e in found)) if found else ""))

    print("Interlude files (6 s excursion between 30 s sections; should vanish)")
    for d in detectors:
        print("  %-7s clean %d/%d" % (d, interludes[d], len(interlude_files)))


if __name__ == "__main__":
    main()
