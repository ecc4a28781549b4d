#!/bin/sh
# Regenerates inputs/speech.pcm: espeak-ng reads the preface of "The Devil's
# Dictionary" aloud, sox turns the speech into 8000 Hz mono 16-bit signed
# little-endian raw PCM, and scale_speech.py cuts it to 684433 samples, scales
# it into -20829..15168 and sets the last sample to 255.
#
# Every setting that shapes the sound is fixed here: voice, speed, pitch,
# amplitude, word gap; sox runs repeatable (-R) and without dither (-D) so no
# random noise is added. The same versions of espeak-ng and sox (see README.md)
# give the same bytes.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The preface: the lines between the PREFACE heading and its signature "A.B.",
# with the underscores that mark italics removed (espeak-ng would speak them).
"$here/source_text.sh" \
    | awk '/^ *PREFACE$/ { body = 1; next } /^ *A\.B\.$/ { exit } body' \
    | tr -d '_' > "$work/preface.txt"

espeak-ng -v en-us -s 150 -p 50 -a 100 -g 0 -f "$work/preface.txt" -w "$work/speech.wav"
sox -R -D "$work/speech.wav" -t raw -e signed-integer -b 16 -L -c 1 -r 8000 "$work/speech.raw"
python3 "$here/scale_speech.py" < "$work/speech.raw" > "$work/speech.pcm"
mv "$work/speech.pcm" "$here/speech.pcm"
