#!/usr/bin/env bash
# Rebuilds the HEVC thumbnail fixtures of this folder with Debian's ffmpeg (libx265).
# Each fixture: NAME.hevcbox (the thumbnail box stream) and NAME.png (ffmpeg's rendering).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A smooth field with a flat grey square, so chroma siting differences between
# renderers stay small away from the square's edges.
pattern="geq=r='clip(40+200*X/W,0,255)':g='clip(30+190*Y/H,0,255)':b='128+90*sin(X/11)*cos(Y/13)'"
square="drawbox=x=iw/8:y=ih/6:w=iw/5:h=ih/4:color=0x909090:t=fill"

# make NAME SIZE PIX_FMT MATRIX(ffmpeg) RANGE(tv|pc) PRIMARIES TRC COLORSPACE colr|nocolr BITS
make() {
  local name=$1 size=$2 pixfmt=$3 matrix=$4 range=$5 prim=$6 trc=$7 space=$8 colr=$9 bits=${10}
  ffmpeg -v error -y -f lavfi -i "color=c=black:s=$size,format=rgb24,$pattern,$square" -frames:v 1 \
    -vf "scale=out_color_matrix=$matrix:out_range=$range,format=$pixfmt" \
    -color_primaries "$prim" -color_trc "$trc" -colorspace "$space" -color_range "$range" \
    -c:v libx265 -preset medium -crf 18 -x265-params info=0:log-level=error \
    -tag:v hvc1 -movflags +write_colr "$tmp/$name.mp4"
  python3 make_box_stream.py "$tmp/$name.mp4" "$name.hevcbox" "$colr" "$bits"
  [ "$pixfmt" = gray ] && return
  ffmpeg -v error -y -i "$tmp/$name.mp4" -frames:v 1 -sws_flags accurate_rnd+full_chroma_int \
    -vf "scale=in_color_matrix=$matrix:in_range=$range,format=rgb24" "$name.png"
}

make yuv420_8bit_bt709_limited 64x48   yuv420p     bt709  tv bt709  bt709     bt709    colr   8
make yuv422_8bit_nocolr        64x48   yuv422p     bt601  pc smpte170m smpte170m smpte170m nocolr 8
make yuv420_10bit_pq_full      64x48   yuv420p10le bt2020 pc bt2020 smpte2084 bt2020nc colr   10
make yuv422_10bit_pq_full      160x120 yuv422p10le bt2020 pc bt2020 smpte2084 bt2020nc colr   10
# Monochrome: the decoder must refuse it, so no rendering.
make gray_8bit                 64x48   gray        bt709  pc bt709  bt709     bt709    nocolr 8
# The first stream claiming picture sizes its slice data was never coded for: beyond the
# largest thumbnail decoded, by far and just.
python3 make_sps_size.py yuv420_8bit_bt709_limited.hevcbox sps_16384x16384.hevcbox 16384 16384
python3 make_sps_size.py yuv420_8bit_bt709_limited.hevcbox sps_2048x2050.hevcbox 2048 2050
