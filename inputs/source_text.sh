#!/bin/sh
# Writes the body of Ambrose Bierce's "The Devil's Dictionary" (public domain)
# to standard output: the text from its PREFACE heading to the last entry,
# taken from Debian's dict-devil package. Both inputs of the suite are made
# from it, so they share one provenance.
#
# Uses the installed /usr/share/dictd/devil.dict.dz when there is one;
# otherwise downloads the package with apt-get (no install) into a temporary
# directory. The decompressed dictionary is checked against a known digest, so
# a different edition of the package fails loudly instead of changing the
# inputs silently.
set -eu

PACKAGE_VERSION=1.0-13.1
DICT_SHA256=703d1225d2fb927653bfd8b00e4e96938e0b630c6023edd26702ac6ed50383f8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dict=/usr/share/dictd/devil.dict.dz
if [ ! -r "$dict" ]; then
    (cd "$work" && apt-get download -q "dict-devil=$PACKAGE_VERSION" >/dev/null 2>&1) || {
        echo "source_text.sh: cannot download dict-devil $PACKAGE_VERSION" >&2
        exit 1
    }
    dpkg -x "$work"/dict-devil_*.deb "$work/pkg"
    dict="$work/pkg/usr/share/dictd/devil.dict.dz"
fi

# .dict.dz is gzip-compatible (dictzip).
gzip -dc "$dict" > "$work/devil.dict"
actual=$(sha256sum "$work/devil.dict" | cut -d' ' -f1)
if [ "$actual" != "$DICT_SHA256" ]; then
    echo "source_text.sh: unexpected devil.dict digest: $actual" >&2
    exit 1
fi

# dictfmt puts its own header entries before the PREFACE and the alphabet
# line ("00-database-alphabet") after the last entry; drop both.
awk '/^ *PREFACE$/ { body = 1 } body' "$work/devil.dict" \
    | grep -v '^ abcdefghijklmnopqrstuvwxyz$'
