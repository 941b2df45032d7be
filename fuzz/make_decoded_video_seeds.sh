#!/usr/bin/env bash
# Writes the seeds of the decoded_video fuzz target: tiny compressed files made by the ffmpeg
# tool (32x32, a few pictures, keyframes every 3 or 4, B-frames where the codec has them), one
# for each container and codec the decoding reads, at 8 and 10 bits.
set -euo pipefail
out="$(dirname "$0")/corpus/decoded_video"
mkdir -p "$out"
make() {  # name, frames, encoder options...
  local name=$1 frames=$2
  shift 2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=32x32:rate=25" -frames:v "$frames" "$@" \
    "$out/$name"
}
make h264_bframes.mp4 8 -c:v libx264 -g 4 -bf 2
make h264_open_gop.mkv 8 -c:v libx264 -bf 2 -x264-params keyint=4:open-gop=1:scenecut=0
make h264_annexb.264 6 -c:v libx264 -g 3 -bf 1 -f h264
make hevc_annexb.hevc 6 -c:v libx265 -x265-params keyint=3:log-level=error -f hevc
make hevc_10bit.mkv 5 -c:v libx265 -pix_fmt yuv420p10le -x265-params keyint=3:log-level=error
make vp9.ivf 6 -c:v libvpx-vp9 -deadline realtime -g 3
make vp9_444.webm 4 -c:v libvpx-vp9 -deadline realtime -g 2 -pix_fmt yuv444p
make av1.ivf 4 -c:v libaom-av1 -cpu-used 8 -g 2
make mpeg2.ts 6 -c:v mpeg2video -g 3 -bf 1
make mpeg2.m2v 6 -c:v mpeg2video -g 3 -bf 1 -f mpeg2video
make ffv1_gray10.mkv 3 -c:v ffv1 -pix_fmt gray10le
make ffv1_rgb.mkv 2 -c:v ffv1 -pix_fmt gbrp
