#!/usr/bin/env python3
"""Writes the tones the softphone ships: 8 kHz, mono, 16-bit PCM WAV files.

Run from anywhere: python3 Sounds/generate.py  (rewrites the files next to it).
"""
import math
import os
import struct
import wave

RATE = 8000
HERE = os.path.dirname(os.path.abspath(__file__))


def tone(freqs, seconds, amplitude=0.35):
    n = int(RATE * seconds)
    ramp = int(RATE * 0.01)  # 10 ms fade in and out: no clicks
    out = []
    for i in range(n):
        v = sum(math.sin(2 * math.pi * f * i / RATE) for f in freqs) / len(freqs)
        env = min(1.0, i / ramp, (n - 1 - i) / ramp) if ramp else 1.0
        out.append(amplitude * env * v)
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def warble(seconds, a=1000, b=1250, rate_hz=20):
    """A phone bell: two tones alternating quickly."""
    out = []
    chunk = 1.0 / (2 * rate_hz)
    t = 0.0
    i = 0
    while t < seconds - 1e-9:
        out += tone([a if i % 2 == 0 else b], chunk)
        t += chunk
        i += 1
    return out


def write(name, samples):
    path = os.path.join(HERE, name)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32767)) for s in samples))


# Incoming call: two bell bursts (played once per ring tick).
write("Ring.wav", warble(0.4) + silence(0.2) + warble(0.4) + silence(0.2))
# The far end is ringing: one long 440+480 Hz burst.
write("Ringback.wav", tone([440, 480], 2.0) + silence(0.1))
# A message or a non-voice session: a short rising chime.
write("Message.wav", tone([880], 0.15) + tone([1320], 0.25))
# Call waiting: two soft beeps while talking on another line.
write("Waiting_Ring.wav", tone([440], 0.3, 0.25) + silence(0.2) + tone([440], 0.3, 0.25))
