#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz/corpus/ for the frame_reader, metric, info_file,
output_names and plot_axis targets: a few meaningful settings each, encoded the way each target decodes its input (see
fuzz_input.h). The interpreter's seeds are plain scripts, written by hand. Beside these the
corpora keep inputs that once showed a fault (named after it) and cover-N inputs, a smallest set
that covers every edge the fuzzer reached (libFuzzer's -set_cover_merge=1 -use_counters=0)."""
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
rng = random.Random(8)


def u8(v):
    return bytes([v & 0xFF])


def i16(v):
    return struct.pack('<h', v)


def choice(index):  # pick_or_any: an index into the target's table
    return u8(index)


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


FORMATS = [420, -420, 422, -422, 411, -411, 400, -400, 444, -444, 421]
MODES = [0, 1, 2, 16, 17, 18, 19, 32, 33, 34, 3, 15, 20, 35, -1]


def frame_seed(w, h, fmt, mode, filt=0, compare=True, save=True, metric=1, grid=0, calls=4,
               pictures=3, params=(0, 0, 0), shift=0):
    b = u8(w - 1) + u8(h - 1) + choice(FORMATS.index(fmt)) + choice(MODES.index(mode))
    b += u8(1) + u8(2)                               # frame_no flag set, picture index 0
    for _ in range(3):                               # shift counts and tables
        b += choice(shift) + u8(1) + u8(1) + u8(3)   # one entry: +3 (an int8)
    b += u8(filt) + b''.join(u8(p) for p in params)
    b += choice(grid) + choice(grid)
    b += u8(1) + u8(metric + 2) + u8(2) + u8(0)      # cmp_mode 0, metric, print 2, balance 0
    b += (u8(1) + u8(0)) * 4                         # window 0, 0, 0, 0
    b += u8(1) + i16(0) * 3                          # count 0, sums 0
    b += u8(compare) + u8(save) + u8(2) + u8(6) + u8(calls - 1)
    b += bytes(rng.randrange(256) for _ in range(3 * calls))
    frame = w * h * 3  # enough for every format
    main = bytes(rng.randrange(256) for _ in range(frame * pictures))[: 0x7FFF]
    b += i16(len(main)) + main
    if compare:
        b += bytes((x + rng.randrange(3)) & 0xFF for x in main)
    return b


def frame_seeds():
    cases = [
        ('planar_420_psnr', dict(w=16, h=8, fmt=420, mode=0)),
        ('odd_size_420', dict(w=15, h=9, fmt=420, mode=0)),
        ('grey_400_ssim', dict(w=12, h=10, fmt=400, mode=0, metric=6)),
        ('packed_minus_411', dict(w=16, h=4, fmt=-411, mode=0)),
        ('full_444_idm', dict(w=8, h=8, fmt=444, mode=0, metric=3)),
        ('split_field_1', dict(w=8, h=8, fmt=420, mode=1)),
        ('field_block_33', dict(w=8, h=8, fmt=422, mode=33)),
        ('alternate_line_17', dict(w=8, h=4, fmt=420, mode=17, pictures=4)),
        ('paired_19', dict(w=8, h=4, fmt=420, mode=19, pictures=4)),
        ('no_method_mode_3', dict(w=8, h=4, fmt=420, mode=3)),
        ('filter1_radius_big', dict(w=12, h=12, fmt=420, mode=0, filt=1, params=(40, 3, 1))),
        ('filter2_ssim_grid4', dict(w=20, h=14, fmt=420, mode=0, filt=2, metric=6, grid=2)),
        ('filter2_no_compare', dict(w=20, h=14, fmt=420, mode=0, filt=2, compare=False)),
        ('filter2_grid_zero', dict(w=20, h=14, fmt=420, mode=0, filt=2, grid=6)),
        ('relative_shift', dict(w=8, h=8, fmt=420, mode=0, shift=4)),
        ('truncated_main', dict(w=32, h=32, fmt=420, mode=0, pictures=0)),
    ]
    for name, args in cases:
        write('frame_reader', name, frame_seed(**args))


def metric_seed(w, h, fmt_index, metric, window, visible=True, pattern=1):
    b = u8(w - 1) + u8(h - 1) + choice(fmt_index) + u8(0)      # one call
    b += u8(metric + 2) + u8(1) + u8(10) + (u8(1) + i16(0)) * 3  # default gain, count 10
    for v in window:
        b += u8(0) + u8(v & 0xFF)                                 # int8 window values
    b += u8(1)                                                    # chroma from luma
    b += u8(pattern) + bytes(rng.randrange(256) for _ in range(w * h * 3))
    b += u8(pattern) + bytes(rng.randrange(256) for _ in range(w * h * 3))
    b += u8(visible)
    return b


def metric_seeds():
    for metric in range(-1, 8):
        write('metric', 'type_%d_whole' % (metric & 0xFF), metric_seed(16, 12, 0, metric, (0, 0, 16, 12)))
    write('metric', 'ssim_window_past_bottom', metric_seed(16, 12, 0, 6, (4, 8, 12, 30)))
    write('metric', 'psnr_negative_origin', metric_seed(16, 12, 0, 1, (-3, -2, 8, 8)))
    write('metric', 'mse_grey_chroma', metric_seed(10, 10, 5, 2, (0, 0, 10, 10)))
    write('metric', 'idm0_flat', metric_seed(9, 9, 7, 4, (0, 0, 9, 9), pattern=3))
    write('metric', 'empty_window', metric_seed(8, 8, 0, 6, (2, 2, 0, -4)))


def info_seed(text, record=0, paragraph=1, caption6=True):
    b = u8(31) + u8(31) + u8(1) + u8(0)          # 32x32 4:2:0, zoom 1
    b += choice(0) + choice(0)                   # grid 16x16
    b += u8(1) + u8(2)                           # frame 1
    b += u8(0) + choice(0) + i16(0) * 3          # slot 0 shown, no shifts
    b += choice(record) + u8(1) + u8(paragraph)
    b += u8(20) + u8(20) + u8(caption6) + u8(0)  # pointer, caption 6, no sequence
    return b + text


def info_seeds():
    example = (b'head one\n*\nA1\nA2\n\nB1\n\nC1\n\f\nhead two\n*X1\nX2\n\nY1\n\f')
    write('info_file', 'two_records', info_seed(example))
    write('info_file', 'record_two_paragraph_one', info_seed(example, record=1, paragraph=1))
    write('info_file', 'beyond_last_record', info_seed(example, record=2))
    write('info_file', 'crlf_lines', info_seed(example.replace(b'\n', b'\r\n')))
    write('info_file', 'no_asterisk', info_seed(b'just a header without a body\n'))
    write('info_file', 'empty_file', info_seed(b''))
    write('info_file', 'long_paragraph', info_seed(b'h*\n' + b'x' * 2000 + b'\n' + b'y' * 40000))


# output_names: steps of one byte (the order of the target's switch) and their arguments;
# names and targets index the target's tables. A claim is kind (1 log, 0 plot), writer, name,
# and whether it is written at once.
CLAIM, RELEASE, WRITE, SAVE, CLOSE_SAVE, SNAPSHOT, LINK = range(7)
A, B, SUB_A, VIA_A, SPELT_B, SPELT_C, L1, L2 = 0, 1, 5, 6, 7, 8, 9, 10
A_TARGET, R0_TARGET = 0, 2


def output_names_seeds():
    seeds = {
        # A link onto a read file, then a snapshot and a save through it.
        'link_onto_read_file': [LINK, L1, 1, R0_TARGET, SNAPSHOT, L1, SAVE, L1],
        # A hard link onto a claimed file: the save, the snapshot and another writer are refused,
        # the claim's own writer writes it again.
        'hard_link_onto_claim': [CLAIM, 1, 0, A, 1, LINK, L2, 0, A, SAVE, L2, SNAPSHOT, L2,
                                 CLAIM, 0, 1, L2, 1, WRITE, 0],
        # A released name is free again, for the save output and then, once closed, a claim.
        'release_frees_the_name': [CLAIM, 1, 1, B, 1, RELEASE, 1, SAVE, B, CLAIM, 1, 2, B, 1,
                                   CLOSE_SAVE, CLAIM, 1, 2, B, 1],
        # One writer's log and plot on two spellings of one name, then on another name.
        'one_writer_two_kinds': [CLAIM, 1, 0, B, 1, CLAIM, 0, 0, SPELT_B, 1, CLAIM, 0, 0, SPELT_C,
                                 1, WRITE, 1],
        # A name through a link onto its folder.
        'folder_link': [CLAIM, 1, 2, SUB_A, 1, CLAIM, 1, 1, VIA_A, 1, SNAPSHOT, VIA_A, SAVE,
                        VIA_A, WRITE, 0],
        # A claim not written yet, through a link onto a file that does not exist: the file's own
        # name is taken by path, and once written by inode.
        'pending_claim_through_link': [LINK, L1, 1, A_TARGET, CLAIM, 1, 0, L1, 0, CLAIM, 1, 1, A, 1,
                                       SNAPSHOT, A, WRITE, 0, CLAIM, 1, 1, A, 1, SAVE, A],
    }
    for name, steps in seeds.items():
        write('output_names', name, bytes(steps))

def f64(*values):
    return b''.join(struct.pack('<d', v) for v in values)


def plot_seed(axis_pair, frames, flags=0, gap=0, title=b'a against b'):
    b = u8(flags) + u8(gap) + u8(len(title)) + title + f64(*axis_pair)
    return b + b''.join(f64(*frame) for frame in frames)


def plot_axis_seeds():
    nan, inf = float('nan'), float('inf')
    big = sys.float_info.max
    denormal = 5e-324
    u = 4294828033.2499986  # 16-bit MSE of planes an ulp apart
    y = struct.unpack('<d', struct.pack('<Q', struct.unpack('<Q', struct.pack('<d', u))[0] + 1))[0]
    mse = 1 << 1  # flags: the second metric of the table (mse)
    write('plot_axis', 'one_ulp', plot_seed((y, u), [(y, u, u)], flags=mse))
    write('plot_axis', 'one_ulp_frames', plot_seed((u, y), [(y, u, u)] * 3, flags=mse, gap=2))
    write('plot_axis', 'nan_inf', plot_seed((nan, inf), [(1, nan, 2), (inf, -inf, 2), (3, nan, 4)]))
    write('plot_axis', 'largest_double', plot_seed((-big, big), [(big, -big, 0), (big, big, 1)]))
    write('plot_axis', 'denormals', plot_seed((0, denormal), [(denormal, 0, 2 * denormal), (1e-300, 0, 0)]))
    write('plot_axis', 'latin1_control_title',
          plot_seed((1, 1), [(1, 1, 1)], flags=1 | 0x80 | 0x40, title=b'caf\xe9 b\x01 \xed\xa0\x80 &<'))


if __name__ == '__main__':
    frame_seeds()
    metric_seeds()
    info_seeds()
    output_names_seeds()
    plot_axis_seeds()
