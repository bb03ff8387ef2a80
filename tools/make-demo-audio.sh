#!/usr/bin/env bash
# Generates the demo station's music: a slow chord progression with a plucked
# melody above it, 40 seconds long, with loudness swelling and falling so that a
# spectrum display has something to follow. Encoded as constant-bitrate
# 128 kbit/s MP3 with no ID3 or Xing/LAME tag, so the demo station can loop it
# frame by frame.
#
# Usage: tools/make-demo-audio.sh OUT.mp3
#
# Only sox and lame are used; the output is the same byte for byte on every run
# (sox runs in repeatable mode, the plucked notes' noise is seeded).
set -euo pipefail

die() { echo "make-demo-audio: $*" >&2; exit 1; }

[[ $# -eq 1 && -n "$1" ]] || die "usage: $0 OUT.mp3"
out=$1

for tool in sox lame; do
  command -v "$tool" >/dev/null 2>&1 || die "'$tool' is not installed (Debian: apt-get install sox lame)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/demo-audio.XXXXXX")
trap 'rm -rf "$work"' EXIT

rate=44100
seg_len=5          # seconds per chord
note_len=1.25      # seconds per melody note (four per chord)

# Pitches are semitones from A4 (440 Hz), the form sox's synth takes as %N.
# Each line: chord tones (three), then four melody notes, then the chord's gain in dB.
progression=(
  "-12 -9 -5    0  3  7  3   -9"
  "-16 -12 -9  -4  0  3  8   -5"
  "-9 -5 -2     3  7 10  7   -11"
  "-14 -10 -7  -2  2  5 10   -4"
  "-12 -9 -5    7  3  0 -5   -8"
  "-17 -14 -10 -5 -2  2  7   -12"
  "-16 -12 -9   8  3  0 -4   -6"
  "-14 -10 -7   2  5 10 14   -3"
)

sox_q() { sox -R -q "$@"; }

segments=()
i=0
for line in "${progression[@]}"; do
  read -r c1 c2 c3 m1 m2 m3 m4 gain <<<"$line"
  seg="$work/seg$i.wav"

  # Pad: the chord plus its root two octaves down, swelling in and out.
  sox_q -n -r $rate "$work/pad.wav" \
    synth $seg_len sine "%$((c1 - 12))" triangle "%$c1" sine "%$c2" triangle "%$c3" channels 1 \
    tremolo 0.4 35 fade t 1.2 $seg_len 1.6 gain "$gain"

  # Melody: four plucked notes, each a little louder or softer than the last.
  notes=()
  n=0
  for m in $m1 $m2 $m3 $m4; do
    note="$work/note$n.wav"
    sox_q -n -r $rate "$note" synth $note_len pluck "%$m" fade q 0.01 $note_len 0.9 gain $(( -6 - (n * 3 + i) % 7 ))
    notes+=("$note")
    n=$((n + 1))
  done
  sox_q "${notes[@]}" "$work/melody.wav"

  sox_q -m "$work/pad.wav" "$work/melody.wav" "$seg"
  segments+=("$seg")
  i=$((i + 1))
done

sox_q "${segments[@]}" -c 2 "$work/music.wav" reverb 45 50 80 channels 2 gain -n -2

mkdir -p "$(dirname "$out")"
# -t: no Xing/LAME tag frame; no tag options, so no ID3 tag either.
lame --quiet -t --cbr -b 128 --resample 44.1 "$work/music.wav" "$work/stream.mp3" \
  || die "lame failed to encode"
mv -f "$work/stream.mp3" "$out"
echo "make-demo-audio: wrote $out ($(stat -c %s "$out") bytes)"
