#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into $1/<target>/: small media
# files made by the ffmpeg command (each behind the byte that picks its file
# name extension in the media target), and settings files shaped like the
# ones the program writes.
set -euo pipefail
out=${1:?usage: make_seeds.sh <folder>}
mkdir -p "$out/ini" "$out/profiles" "$out/media"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- settings files --------------------------------------------------------
cat > "$tmp/config.ini" <<'INI'
[iPodConfig]
iPodConfigCount1=Excellent 320X240
Excellent 320X240=0|1|1800|128|100|1|0|1|0|0|320|240|3|
iPodConfigCount2=Pod A
Pod A=1|1|1600|64|100|1|0|1|0|0|480|320|3|
iPodConfigCount=3
[PSPConfig]
PSPConfigCount1=Low Quality
Low Quality=0|1|300|32|100|0|0|1|0|0|320|240|3|
PSPConfigCount2=Mine
Mine=0|1|450|64|100|1|0|1|0|0|320|240|3|
PSPConfigCount=3
[MusicConfig]
MusicConfigCount1=WMA-Windows Media Audio
WMA-Windows Media Audio=128|100|0|1|1|
MusicConfigCount2=Tune
Tune=192|120|0|1|0|
MusicConfigCount=3
[VOBConfig]
VOBConfigCount1=DVD PAL Format
DVD PAL Format=1|2|2100|256|100|1|0|1|0|0|720|576|3|
VOBConfigCount=2
[AppData]
PSPOutputFilenameIndex=20001
OutputFilenameIndex=1
bMovieEditorMoreOption=0
iZuneConfigCount=5
iPSPConfigCount=3
Volume=100
Addletterboxtokeepaspectratio=1
INI
cp "$tmp/config.ini" "$out/profiles/config.ini"
cp "$tmp/config.ini" "$out/ini/config.ini"
sed 's/$/\r/' "$tmp/config.ini" > "$out/ini/crlf.ini"
printf '\xEF\xBB\xBF; note\n[A]\nx = 1\n\n[B]\ny=2\n[a]\nx=3\nz\n' > "$out/ini/marks.ini"

# --- media files -------------------------------------------------------------
# index: the media target's extension table (.avi .mp4 .mpg .mkv .mp3 .wav
# .flv .rm .mov .wmv .3gp .vob)
make() {
  local index=$1 name=$2; shift 2
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "$tmp/$name"
  { printf "\\x$(printf %02x "$index")"; cat "$tmp/$name"; } > "$out/media/$name"
}
V=(-f lavfi -i "testsrc=size=96x64:rate=25:duration=0.6")
A=(-f lavfi -i "sine=frequency=440:sample_rate=22050:duration=0.6")
make 0 clip.avi "${V[@]}" "${A[@]}" -c:v mpeg4 -g 50 -c:a libmp3lame
make 1 clip.mp4 "${V[@]}" "${A[@]}" -c:v mpeg4 -c:a aac
make 2 clip.mpg "${V[@]}" "${A[@]}" -c:v mpeg1video -c:a mp2
make 3 clip.mkv "${V[@]}" "${A[@]}" -c:v mpeg4 -c:a mp2
make 4 tone.mp3 "${A[@]}" -c:a libmp3lame
make 5 tone.wav "${A[@]}" -c:a pcm_s16le
make 6 clip.flv "${V[@]}" "${A[@]}" -c:v flv -c:a adpcm_swf
make 7 clip.rm "${V[@]}" "${A[@]}" -c:v rv10 -c:a ac3
make 8 clip.mov "${V[@]}" "${A[@]}" -c:v mpeg4 -c:a aac
make 9 clip.wmv "${V[@]}" "${A[@]}" -c:v wmv2 -c:a wmav2
make 10 clip.3gp -f lavfi -i "testsrc=size=128x96:rate=15:duration=0.6" "${A[@]}" -c:v h263 -c:a aac -ar 22050
make 11 clip.vob "${V[@]}" "${A[@]}" -c:v mpeg2video -c:a mp2 -ar 48000 -f vob
make 1 odd.mp4 -f lavfi -i "testsrc=size=34x18:rate=7:duration=0.6" -c:v mpeg4
echo "seeds in $out: $(ls "$out/ini" | wc -l) ini, $(ls "$out/profiles" | wc -l) profiles, $(ls "$out/media" | wc -l) media"
