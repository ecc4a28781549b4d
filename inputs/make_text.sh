#!/bin/sh
# Regenerates inputs/text.txt: the letters and digits of "The Devil's
# Dictionary" (spaces, punctuation and line breaks removed, case kept),
# continued from its beginning again where the book runs out, cut to
# 16 lines of 19488 characters, each ended by a line feed (311824 bytes).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

LINES=16
LINE_LENGTH=19488

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$here/source_text.sh" | LC_ALL=C tr -cd 'A-Za-z0-9' > "$work/letters"
# The book has 279355 such characters; two copies are more than enough.
cat "$work/letters" "$work/letters" \
    | head -c $((LINES * LINE_LENGTH)) \
    | fold -w "$LINE_LENGTH" > "$work/text.txt"
echo >> "$work/text.txt"    # fold leaves the last line without its line feed
mv "$work/text.txt" "$here/text.txt"
