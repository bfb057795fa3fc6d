#!/bin/bash
# Regenerates the bundled example task in example/ from nothing: a spoken
# Mandarin word per shape, one picture per shape, the placeholder picture and
# the item list. Everything is fixed here, nothing is random, so a second run
# gives the same files.
# Needs espeak-ng, sox and ImageMagick 6 (scripts/install-deps.sh lists them).
# Run from anywhere: scripts/make-example.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/example"

for tool in espeak-ng sox convert; do
    command -v "$tool" >/dev/null || { echo "make-example: $tool is missing" >&2; exit 1; }
done

# Traditional characters, as the program's own texts are. The file names
# are the words themselves because non-ASCII names are what users have.
names=(圓形 方形 三角形 星形 心形 菱形 六邊形 十字形)

# How each shape is drawn in a 400x400 square: colour, then an ImageMagick
# -draw primitive.
declare -A colour draw
colour[圓形]='#1f77b4'; draw[圓形]='circle 200,200 200,55'
colour[方形]='#2ca02c'; draw[方形]='rectangle 70,70 330,330'
colour[三角形]='#ff7f0e'; draw[三角形]='polygon 200,50 352,330 48,330'
colour[星形]='#e0b000'; draw[星形]='polygon 200,47 239,159 357,161 263,232 297,345 200,278 103,345 137,232 43,161 161,159'
colour[心形]='#d62728'; draw[心形]='path "M 200,345 C 70,260 30,160 85,105 C 130,60 185,80 200,125 C 215,80 270,60 315,105 C 370,160 330,260 200,345 Z"'
colour[菱形]='#9467bd'; draw[菱形]='polygon 200,35 325,200 200,365 75,200'
colour[六邊形]='#17a2b8'; draw[六邊形]='polygon 355,200 278,334 122,334 45,200 122,66 278,66'
colour[十字形]='#8c564b'; draw[十字形]='polygon 155,50 245,50 245,155 350,155 350,245 245,245 245,350 155,350 155,245 50,245 50,155 155,155'

# Where the correct picture goes in each item: every position twice.
answers=(2 4 1 3 3 1 4 2)
# The distractors of item i are the shapes this far along the list; fixed
# offsets make every shape a distractor equally often.
distractor_offsets=(1 3 6)

# ImageMagick stamps creation and modification dates into PNGs; leaving them
# out keeps a rerun byte for byte the same.
png_opts=(-strip -define 'png:exclude-chunks=date,time')

# The program stretches every picture to the same fraction of the screen,
# about 1.58:1 on a 16:9 screen, without keeping its aspect. Pictures of that
# shape keep a circle round there; on other screens the squeeze is milder.
canvas=632x400

make_picture() {
    local name=$1
    convert -size 400x400 xc:white -fill "${colour[$name]}" -stroke none \
        -draw "${draw[$name]}" -background white -gravity center -extent "$canvas" \
        "${png_opts[@]}" "PNG24:$out/pic/$name.png"
}

make_placeholder() {
    # Light grey with a faint inner frame: plainly "nothing to choose yet".
    convert -size "$canvas" xc:'#e4e4e4' -fill none -stroke '#d2d2d2' -strokewidth 6 \
        -draw 'roundrectangle 24,24 607,375 24,24' "${png_opts[@]}" "PNG24:$out/pic/qq.png"
}

make_sound() {
    local name=$1 raw=$2
    # The cmn-latn-pinyin voice: plain cmn speaks its own pinyin with the tone
    # digits as English numbers in this espeak-ng version.
    espeak-ng -v cmn-latn-pinyin -s 130 -b 1 -w "$raw" "$name"
    # Trim near-silence at both ends: the pictures follow the sound's end, so a
    # silent tail only delays them. The trim cuts into the voice at both ends;
    # a 5 ms fade-in and a 10 ms fade-out keep the cuts from clicking (the
    # fade-out is a fade-in while the sound is reversed, whose length sox knows).
    # -D: no dither noise on what is already 16-bit.
    sox -D "$raw" -r 22050 -c 1 -b 16 -e signed-integer "$out/picwav/$name.wav" \
        silence 1 0.005 0.1% reverse silence 1 0.005 0.1% fade 0.010 reverse fade 0.005 norm -1
}

write_item_list() {
    local n=${#names[@]} i k pos
    local -a row
    printf 'itemno,wavfile,choice1,choice2,choice3,choice4,ans\n'
    for ((i = 0; i < n; i++)); do
        row=()
        k=0
        for pos in 1 2 3 4; do
            if ((pos == answers[i])); then
                row+=("${names[i]}.png")
            else
                row+=("${names[(i + distractor_offsets[k]) % n]}.png")
                k=$((k + 1))
            fi
        done
        printf '%d,%s,%s,%s,%s,%s,%d\n' $((i + 1)) "${names[i]}.wav" "${row[@]}" "${answers[i]}"
    done
}

rm -rf "$out"
mkdir -p "$out/pic" "$out/picwav"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for name in "${names[@]}"; do
    make_picture "$name"
    make_sound "$name" "$tmp/raw.wav"
done
make_placeholder
write_item_list >"$out/tovrin.csv"

echo "make-example: wrote ${#names[@]} items to $out"
