#!/usr/bin/env python3
"""Runs two kelo binaries over a table of command lines in identical scratch folders and
reports every difference of status, standard output, standard error or written files: every
format code and name at even and odd sizes, alone and compared, saved, opened and reopened;
file names with format words; Y4M files of every colour tag, with given formats and as compare
files; the field modes of the planar, packed and semi-planar layouts; --help.

  python3 tools/compare_builds.py OLD_KELO NEW_KELO

Exits with status 1 when any command line differs."""
import hashlib, os, random, shutil, subprocess, sys, tempfile

old, new = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
scratch = tempfile.mkdtemp(prefix="kelo-compare-")
random.seed(7)
def noise(n): return bytes(random.randrange(256) for _ in range(n))
W, H = 64, 32
files = {"a.yuv": noise(W*H*3*4), "b.yuv": noise(W*H*3*4), "odd.yuv": noise(63*31*3*2)}
name_words = ["420","422","444","400","yuv420","yuv422","yuv444","i420","iyuv","gray","grey","y800",
  "mono","yuv400","nv12","nv21","p010","p010le","p016le","yuyv422","uyvy422","yvyu422","yuvj420p",
  "10bit","420_12bit","420p10","yuv422p12","gray16","mono16","yuvj420p_10bit","nv12_10bit","nv21_10bit",
  "10bit_12bit","yuv420p10le","yuv420p10le_12bit","p10","444_10-bit","422_12_bits","11bit","yuv444p16le"]
for w in name_words: files[f"n_{W}x{H}_{w}.yuv"] = files["a.yuv"]
files["plain_64x32.yuv"] = files["a.yuv"]
y4m_tags = ["420jpeg","420paldv","420mpeg2","420","422","444","mono","420p10","422p12","444p16","mono16",
  "420p11","420p8","mono08","420xyz","411","420p17","444p9","mono10"]
def y4m(w, h, tag, pictures=3, bytes_per=None):
    head = f"YUV4MPEG2 W{w} H{h} F25:1" + (f" C{tag}" if tag else "") + "\n"
    out = head.encode()
    for k in range(pictures): out += b"FRAME\n" + noise(bytes_per or w*h*6)
    return out
for t in y4m_tags: files[f"y_{t}.y4m"] = y4m(W, H, t)
files["y_none.y4m"] = y4m(W, H, None)
for w, h, t in [(15,8,"420"),(15,7,"444"),(15,7,"mono"),(16,7,"422"),(16,7,"420"),(16,8,"420")]:
    files[f"y_{w}x{h}_{t}.y4m"] = y4m(w, h, t)

names = ["yuv420p","yuv422p","yuv444p","gray","yuvj420p","yuvj422p","yuvj444p","nv12","nv21","yuyv422",
  "uyvy422","yvyu422"] + [f"{f}{b}le" for b in (9,10,12,14,16) for f in ("yuv420p","yuv422p","yuv444p","gray")] + ["p010le","p016le"]
codes = ["420","-420","422","-422","411","-411","444","-444","400","-400","421","0","+444","422x"]
cases = []
def run(*args): cases.append(list(args))
for f in codes + names + ["nv13","YUV420P","yuv420",""]:
    for size in ["64x32", "63x32", "64x31", "63x31"]:
        run("--batch", "--no-script", "a.yuv", size, f)
        run("--batch", "--no-script", "--compare", "b.yuv", "--metrics", "psnr,mse,ssim,idm", "a.yuv", size, f)
    run("--batch", "--no-script", "-e", f"save 1 out.yuv ; go 1 ; go 2 ; go 3", "a.yuv", "64x32", f)
    run("--batch", "--no-script", "-e", f"open b.yuv 64x32 {f} ; reopen 32x16 ; reopen 64x32 422 ; open b.yuv 64x32 {f}", "a.yuv", "64x32", "420")
for w in name_words: run("--batch", "--no-script", f"n_{W}x{H}_{w}.yuv")
run("--batch", "--no-script", "plain_64x32.yuv")
for name in sorted(n for n in files if n.endswith(".y4m")):
    run("--batch", "--no-script", name)
    for f in ["-420", "422", "nv12", "-411", "yuv420p10le", "-444", "-400"]:
        run("--batch", "--no-script", name, "64x32", f)
    run("--batch", "--no-script", "-e", f"cmp y_420.y4m ; cmp y_420p10.y4m ; cmp a.yuv", name)
    run("--batch", "--no-script", "-e", "save 1 out.yuv ; go 1 ; go 3", name)
run("--help"); run("--version"); run("a.yuv", "64x32", "nv13")
for f in ["420", "-411", "nv12", "p010le", "yuyv422"]:
    for mode in ["1", "2", "16", "17", "18", "32"]:
        run("--batch", "--no-script", "-e", f"fields {mode} ; save 1 out.yuv ; go 1 ; go 2", "a.yuv", "64x32", f)

def go(binary, folder, args):
    if os.path.exists(folder): shutil.rmtree(folder)
    os.makedirs(folder)
    for n, b in files.items():
        with open(os.path.join(folder, n), "wb") as fh: fh.write(b)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
    r = subprocess.run([binary] + args, cwd=folder, env=env, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
    written = {n: hashlib.md5(open(os.path.join(folder, n), "rb").read()).hexdigest()
               for n in sorted(os.listdir(folder)) if n not in files}
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"), written

diffs = 0
for args in cases:
    a = go(old, os.path.join(scratch, "old"), args)
    b = go(new, os.path.join(scratch, "new"), args)
    if a != b:
        diffs += 1
        print("DIFF", args)
        for label, x, y in zip(("status","out","err","files"), a, b):
            if x != y: print(f"  {label}:\n    old: {x!r}\n    new: {y!r}")
print(f"{len(cases)} command lines, {diffs} differ")
shutil.rmtree(scratch)
sys.exit(1 if diffs else 0)
