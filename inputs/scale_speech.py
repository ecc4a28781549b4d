#!/usr/bin/env python3
"""Turns raw speech into inputs/speech.pcm.

Reads mono 16-bit signed little-endian PCM from standard input and writes
exactly COUNT samples of the same format to standard output:
  * the first COUNT samples of the recording (it must be at least that long);
  * each half-wave scaled on its own, so that the most negative sample becomes
    exactly LOW and the most positive exactly HIGH while silence stays 0;
  * the last sample set to LAST.
Integer arithmetic with rounding half away from zero, so the result depends
only on the input bytes.
"""
import sys
from array import array

COUNT = 684433
LOW, HIGH = -20829, 15168
LAST = 255


def scale(value: int, peak: int, bound: int) -> int:
    """value * bound / peak rounded half away from zero (value, peak same sign)."""
    num, den = abs(value) * abs(bound), abs(peak)
    magnitude = (2 * num + den) // (2 * den)
    return magnitude if bound > 0 else -magnitude


def main() -> int:
    samples = array("h")
    samples.frombytes(sys.stdin.buffer.read())
    if sys.byteorder == "big":
        samples.byteswap()
    if len(samples) < COUNT:
        print(f"scale_speech.py: recording too short: {len(samples)} samples, "
              f"need {COUNT}", file=sys.stderr)
        return 1
    # The last sample is overwritten, so the peaks come from the others.
    body = samples[:COUNT - 1]
    low, high = min(body), max(body)
    if low >= 0 or high <= 0:
        print("scale_speech.py: recording has no negative or no positive half-wave",
              file=sys.stderr)
        return 1
    out = array("h", (scale(v, high, HIGH) if v > 0 else
                      scale(v, low, LOW) if v < 0 else 0 for v in body))
    out.append(LAST)
    if sys.byteorder == "big":
        out.byteswap()
    sys.stdout.buffer.write(out.tobytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
