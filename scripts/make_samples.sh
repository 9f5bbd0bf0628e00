#!/bin/sh
# Regenerates the bundled samples in samples/ with sox, lame and twolame
# (Debian packages of the same names). The files are committed; this script
# is how they were made. Their durations are listed in samples/expected.tsv.
set -eu
out=${1:-"$(dirname "$0")/../samples"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

sox -n -r 44100 -c 2 -b 16 "$tmp/tone44.wav" synth 3 sine 440 sine 660 gain -6
sox -n -r 48000 -c 2 -b 16 "$tmp/tone48.wav" synth 2.5 sine 330 sine 550 gain -6
sox -n -r 44100 -c 1 -b 16 "$tmp/sweep44.wav" synth 4 sine 100-4000 gain -8

# MPEG-1 Layer III, 128 kbit/s CBR, with an ID3v2 tag in front and an ID3v1 tag at the end.
lame --quiet -b 128 --cbr --add-id3v2 --pad-id3v2-size 1500 --tt "Two tones" --ta songtime \
    "$tmp/tone44.wav" "$out/tones-128k-id3.mp3"
# MPEG-1 Layer III, variable bitrate, mono, no Xing frame.
lame --quiet -V 4 -t "$tmp/sweep44.wav" "$out/sweep-vbr.mp3"
# MPEG-2 Layer III, 24 kHz, 64 kbit/s.
lame --quiet -b 64 --resample 24 "$tmp/tone44.wav" "$out/tones-24k.mp3"
# MPEG-1 Layer II, 192 kbit/s, 48 kHz.
twolame --quiet -b 192 "$tmp/tone48.wav" "$out/tones-48k.mp2"
