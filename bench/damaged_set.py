#!/usr/bin/python3
"""Builds a set of damaged copies of encoder output and measures what `songtime --check` finds.

Usage: bench/damaged_set.py SONGTIME_PROGRAM WORK_DIR

Clean sources are encoded here with lame, twolame and ffmpeg (whichever are
installed); each kind of damage is applied to the sources it makes sense for,
at a frame found by walking the headers. A damaged file counts as found when
the check reports a damage finding of an expected kind whose offset lies
inside the damaged frame or the inserted bytes (within a frame's length of
them for the counts and CRCs of the info frame, which are reported at it).
Prints the finds per kind, the total, and the damage findings on the clean
sources (false warnings).
"""
import os
import random
import shutil
import struct
import subprocess
import sys

BITRATES = {  # [mpeg1][layer] kbit/s by index
    (1, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (1, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (1, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (0, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (0, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (0, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def frame_length(h):
    if h[0] != 0xFF or (h[1] & 0xE0) != 0xE0:
        return 0
    version, layer = (h[1] >> 3) & 3, 4 - ((h[1] >> 1) & 3)
    index, rate_index, padding = h[2] >> 4, (h[2] >> 2) & 3, (h[2] >> 1) & 1
    if version == 1 or layer == 4 or index in (0, 15) or rate_index == 3:
        return 0
    kbps = BITRATES[(1 if version == 3 else 0, layer)][index]
    rate = RATES[version][rate_index]
    if layer == 1:
        return (12 * kbps * 1000 // rate + padding) * 4
    if layer == 3 and version != 3:
        return 72 * kbps * 1000 // rate + padding
    return 144 * kbps * 1000 // rate + padding


def id3v2_end(data):
    if data[:3] != b"ID3":
        return 0
    size = 0
    for b in data[6:10]:
        size = size << 7 | b
    return 10 + size + (10 if data[5] & 0x10 else 0)


def frames(data):
    """(offset, length) of each frame, header to header, after any leading ID3v2 tag."""
    at = id3v2_end(data)
    out = []
    while at + 4 <= len(data):
        n = frame_length(data[at:at + 4])
        if n == 0 or at + n > len(data):
            break
        out.append((at, n))
        at += n
    return out


def has_info(data, fr):
    first = data[fr[0][0]:fr[0][0] + fr[0][1]]
    return b"Xing" in first[:60] or b"Info" in first[:60]


def lame_ext(data, fr):
    first = data[fr[0][0]:fr[0][0] + fr[0][1]]
    return b"LAME" in first or b"Lavc" in first or b"Lavf" in first


def crc_protected(data, fr):
    return (data[fr[len(fr) // 2][0] + 1] & 1) == 0


def layer(data, fr):
    return 4 - ((data[fr[0][0] + 1] >> 1) & 3)


def encode(work, tools):
    wav = os.path.join(work, "tone.wav")
    wav_mono = os.path.join(work, "tone-mono.wav")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=f=440:d=8,aeval=val(0)*0.8|sin(2*PI*t*660)*0.5:c=stereo", "-ar", "44100", wav], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-ac", "1", wav_mono], check=True)
    jobs = []
    if tools["lame"]:
        for name, args in [("lame-cbr128", ["-b", "128"]), ("lame-cbr128-crc", ["-p", "-b", "128"]),
                           ("lame-v2", ["-V", "2"]), ("lame-v5-crc", ["-p", "-V", "5"]),
                           ("lame-abr96", ["--abr", "96"]), ("lame-mono-crc", ["-p", "-m", "m", "-b", "64"]),
                           ("lame-mpeg2-crc", ["-p", "--resample", "22.05", "-b", "64"]),
                           ("lame-mpeg25", ["--resample", "11.025", "-b", "32"]),
                           ("lame-mpeg2-vbr", ["--resample", "24", "-V", "4"]),
                           ("lame-tags", ["-b", "160", "--tt", "Title", "--ta", "Artist", "--add-id3v2"])]:
            jobs.append((name + ".mp3", ["lame", "--quiet"] + args + [wav, "OUT"]))
    if tools["twolame"]:
        for name, args in [("twolame-192", ["-b", "192"]), ("twolame-192-crc", ["-p", "-b", "192"]),
                           ("twolame-mono-crc", ["-p", "-m", "m", "-b", "96"]),
                           ("twolame-joint-crc", ["-p", "-m", "j", "-b", "128"]),
                           ("twolame-384-crc", ["-p", "-b", "384"])]:
            jobs.append((name + ".mp2", ["twolame", "--quiet"] + args + [wav, "OUT"]))
    if tools["ffmpeg"]:
        for name, args in [("ffmpeg-lame-cbr", ["-c:a", "libmp3lame", "-b:a", "192k"]),
                           ("ffmpeg-lame-vbr", ["-c:a", "libmp3lame", "-q:a", "3"]),
                           ("ffmpeg-mp2", ["-c:a", "mp2", "-b:a", "160k"]),
                           ("ffmpeg-mp2-32k", ["-ar", "32000", "-c:a", "mp2", "-b:a", "64k"]),
                           ("ffmpeg-mp2-24k", ["-ar", "24000", "-c:a", "mp2", "-b:a", "64k"])]:
            jobs.append((name + ("." + "mp2" if "mp2" in name else ".mp3"),
                         ["ffmpeg", "-loglevel", "error", "-y", "-i", wav] + args + ["OUT"]))
    sources = {}
    for name, cmd in jobs:
        out = os.path.join(work, "clean", name)
        subprocess.run([out if c == "OUT" else c for c in cmd], check=True)
        sources[name] = open(out, "rb").read()
    mono = os.path.join(work, "splice-mono.mp3")
    rate = os.path.join(work, "splice-rate.mp3")
    if tools["lame"]:
        subprocess.run(["lame", "--quiet", "-b", "128", wav_mono, mono], check=True)
        subprocess.run(["lame", "--quiet", "-b", "64", "--resample", "48", wav, rate], check=True)
    return sources, (open(mono, "rb").read() if tools["lame"] else None), (open(rate, "rb").read() if tools["lame"] else None)


def ape_tag(header):
    items = struct.pack("<II", 5, 0) + b"Title\0hello"
    size = len(items) + 32
    flags = (1 << 31) if header else 0
    out = b""
    if header:
        out += b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, flags | (1 << 29)) + bytes(8)
    return out + items + b"APETAGEX" + struct.pack("<IIII", 2000, size, 1, flags) + bytes(8)


def id3v2_tag(body=200):
    s = body
    return b"ID3\x03\x00\x00" + bytes([(s >> 21) & 127, (s >> 14) & 127, (s >> 7) & 127, s & 127]) + bytes(body)


def damages(data, fr, rng, mono, rate):
    """(kind name, damaged bytes, expected finding kinds, offset range) for one source."""
    out = []
    n = len(fr)
    audio0 = 1 if has_info(data, fr) else 0
    mid = fr[n // 2]
    start = fr[audio0][0]
    end = fr[-1][0] + fr[-1][1]
    junk = bytes(rng.randrange(1, 255) for _ in range(300))

    def at(pos, blob):
        return data[:pos] + blob + data[pos:]

    out.append(("junk-before", at(start, junk), {"junk-before-audio", "junk-between-frames"}, (start, start + 300)))
    out.append(("zeros-before", at(fr[0][0], bytes(500)), {"zeros-before-audio"}, (fr[0][0], fr[0][0] + 500)))
    out.append(("junk-between", at(mid[0], junk), {"junk-between-frames"}, (mid[0], mid[0] + 300)))
    out.append(("zeros-between", at(mid[0], bytes(700)), {"zeros-between-frames"}, (mid[0], mid[0] + 700)))
    out.append(("junk-after", at(end, junk), {"junk-after-audio"}, (end, end + 300)))
    out.append(("zeros-after", at(end, bytes(400)), {"zeros-after-audio"}, (end, end + 400)))
    cut = mid[0] + mid[1] // 2
    after = fr[n // 2 + 1][1]  # 60 bytes may take the next frame's header too
    out.append(("bytes-removed", data[:cut] + data[cut + 60:], {"lost-sync", "frame-crc", "junk-between-frames"},
                (mid[0], mid[0] + mid[1] + after)))
    out.append(("bytes-inserted", at(cut, junk[:50]), {"junk-between-frames", "lost-sync", "frame-crc"},
                (mid[0], mid[0] + mid[1] + 50)))
    last = fr[-1]
    out.append(("last-frame-cut", data[:last[0] + last[1] // 2] if data[end:] == b"" else
                data[:last[0] + last[1] // 2] + data[end:], {"cut-frame", "junk-after-audio"},
                (last[0], last[0] + last[1])))
    if crc_protected(data, fr):
        b = bytearray(data)
        b[mid[0] + 7] ^= 0x04  # side information or bit allocation, covered by the CRC
        out.append(("frame-crc", bytes(b), {"frame-crc"}, (mid[0], mid[0] + mid[1])))
        b = bytearray(data)
        b[fr[-1][0] + 8] ^= 0x01
        out.append(("frame-crc-last", bytes(b), {"frame-crc"}, (fr[-1][0], end)))
    if audio0 and lame_ext(data, fr):
        info = fr[0]
        b = bytearray(data)
        b[mid[0] + mid[1] - 5] ^= 0x10  # main data: only the music CRC covers it
        out.append(("music-crc", bytes(b), {"music-crc"}, (info[0], info[0] + info[1])))
        b = bytearray(data)
        b[info[0] + 60] ^= 0x20  # a TOC byte: only the tag CRC covers it
        out.append(("tag-crc", bytes(b), {"tag-crc"}, (info[0], info[0] + info[1])))
    if audio0:
        info = fr[0]
        out.append(("frame-deleted", data[:mid[0]] + data[mid[0] + mid[1]:], {"frame-count", "byte-count", "music-crc"},
                    (info[0], info[0] + info[1])))
        cut_at = fr[n - 4][0]
        out.append(("cut-at-frame-boundary", data[:cut_at], {"frame-count", "byte-count"}, (info[0], info[0] + info[1])))
    out.append(("id3v2-in-stream", at(mid[0], id3v2_tag()), {"id3v2-in-stream"}, (mid[0], mid[0] + 210)))
    out.append(("id3v1-in-stream", at(mid[0], b"TAG" + bytes(125)), {"id3v1-in-stream"}, (mid[0], mid[0] + 128)))
    out.append(("ape-in-stream", at(mid[0], ape_tag(True)), {"ape-in-stream"}, (mid[0], mid[0] + 100)))
    out.append(("ape-before-audio", at(fr[0][0], ape_tag(True)), {"ape-before-audio"}, (fr[0][0], fr[0][0] + 100)))
    tag = id3v2_tag(100)
    big = b"ID3\x03\x00\x00\x00\x7f\x7f\x7f"
    out.append(("id3v2-past-end", big + tag[10:] + data[id3v2_end(data):], {"id3v2-past-end"}, (0, 10)))
    if rate is not None and layer(data, fr) == 3:
        rf = frames(rate)
        out.append(("splice-rate", data[:end] + rate[rf[0][0]:] , {"format-change"}, (end, end + rf[1][1] + rf[0][1])))
        out.append(("splice-second-info", data[:end] + data[fr[0][0]:end], {"info-frame-in-stream", "frame-count"},
                    (end, end + fr[0][1]) if audio0 else (0, 0)))
    if mono is not None and layer(data, fr) == 3 and (data[fr[0][0] + 3] >> 6) != 3:
        mf = frames(mono)
        ma = 1 if has_info(mono, mf) else 0
        out.append(("splice-mono", data[:end] + mono[mf[ma][0]:], {"channel-mode-change", "format-change"},
                    (end, end + mf[ma][1])))
    if audio0:
        b = bytearray(data)
        xing = data.find(b"Xing", fr[0][0], fr[0][0] + 60)
        if xing < 0:
            xing = data.find(b"Info", fr[0][0], fr[0][0] + 60)
        b[xing + 11] ^= 0x02  # the frame count's low byte
        out.append(("edited-frame-count", bytes(b), {"frame-count", "tag-crc"}, (fr[0][0], fr[0][0] + fr[0][1])))
    return [d for d in out if d[3] != (0, 0)]



# ---------------------------------------------------------------------------
# The repair comparison's set (bench/repair_compare.py): fresh encodes of sox
# signals, and damaged copies of them, each with the frames of its clean
# original that survive byte for byte.

CRC16_TABLE = []
for _n in range(256):
    _c = _n
    for _ in range(8):
        _c = (_c >> 1) ^ 0xA001 if _c & 1 else _c >> 1
    CRC16_TABLE.append(_c)


def crc16(data, crc=0):
    """CRC-16 as LAME computes its music and tag CRCs (polynomial 0x8005, reflected, no final xor)."""
    table = CRC16_TABLE
    for b in data:
        crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]
    return crc


def info_fields(frame):
    """The fields of an info frame (Xing/Info, its LAME extension, or VBRI), or None.

    Offsets are within the frame; absent fields are None.
    """
    at = frame.find(b"VBRI", 36, 40)
    if at == 36:
        return {"tag": "VBRI", "bytes": struct.unpack(">I", frame[at + 10:at + 14])[0],
                "frames": struct.unpack(">I", frame[at + 14:at + 18])[0], "lame": None}
    at = max(frame.find(b"Xing", 4, 60), frame.find(b"Info", 4, 60))
    if at < 0 or len(frame) < at + 8:
        return None
    flags = struct.unpack(">I", frame[at + 4:at + 8])[0]
    out = {"tag": frame[at:at + 4].decode(), "frames": None, "bytes": None, "lame": None, "at": at}
    pos = at + 8
    if flags & 1:
        out["frames_at"] = pos
        out["frames"] = struct.unpack(">I", frame[pos:pos + 4])[0]
        pos += 4
    if flags & 2:
        out["bytes_at"] = pos
        out["bytes"] = struct.unpack(">I", frame[pos:pos + 4])[0]
        pos += 4
    if flags & 4:
        out["toc_at"] = pos
        pos += 100
    if flags & 8:
        pos += 4
    encoder = frame[pos:pos + 4]
    if len(frame) >= pos + 36 and encoder in (b"LAME", b"Lavc", b"Lavf", b"L3.9", b"GOGO"):
        out["lame"] = pos
        out["music_length"], out["music_crc"], out["tag_crc"] = struct.unpack(">IHH", frame[pos + 28:pos + 36])
    return out


def lame_tag_crc_ok(frame, fields):
    """Whether the stored LAME tag CRC is right by LAME's definition (the frame's bytes before the field) or by
    ffmpeg's muxer's (the frame's first 190 bytes, the field taken as zeros, a shorter frame followed by zeros)."""
    at = fields["lame"] + 34
    muxer = bytearray(frame[:190].ljust(190, b"\0"))
    muxer[at:at + 2] = bytes(len(muxer[at:at + 2]))
    return fields["tag_crc"] in (crc16(frame[:at]), crc16(muxer))


def set_lame_tag_crc(frame, fields):
    """The frame with its LAME tag CRC made right for the bytes before it."""
    b = bytearray(frame)
    end = fields["lame"] + 34
    b[end:end + 2] = struct.pack(">H", crc16(b[:end]))
    return bytes(b)


SIGNALS = {  # sox synth effects, stereo at 44.1 kHz
    "tone": ["synth", "5", "sine", "440", "sine", "554", "vol", "0.7"],
    "sweep": ["synth", "4", "sine", "200-6000", "sine", "6000-200", "vol", "0.7"],
    "noise": ["synth", "4", "pinknoise", "vol", "0.4"],
    "square": ["synth", "6", "square", "220", "triangle", "330", "vol", "0.4"],
    "pluck": ["synth", "5", "pluck", "110", "pluck", "165"],
    "brown": ["synth", "3", "brownnoise", "vol", "0.6"],
}

# name, signal, encoder, arguments (lame and twolame: before the wav; ffmpeg: after it)
CLEAN = [
    ("lame-cbr128.mp3", "tone", "lame", ["-b", "128"]),
    ("lame-cbr128-crc.mp3", "noise", "lame", ["-p", "-b", "128"]),
    ("lame-v2.mp3", "sweep", "lame", ["-V", "2"]),
    ("lame-v5-mono.mp3", "pluck", "lame", ["-m", "m", "-V", "5"]),
    ("lame-abr96.mp3", "square", "lame", ["--abr", "96"]),
    ("lame-mono-cbr64.mp3", "brown", "lame", ["-m", "m", "-b", "64"]),
    ("lame-mpeg2-cbr64.mp3", "tone", "lame", ["--resample", "22.05", "-b", "64"]),
    ("lame-mpeg2-vbr.mp3", "noise", "lame", ["--resample", "24", "-V", "4"]),
    ("lame-mpeg2-mono.mp3", "square", "lame", ["--resample", "16", "-m", "m", "-b", "32"]),
    ("lame-mpeg25-cbr.mp3", "sweep", "lame", ["--resample", "11.025", "-b", "32"]),
    ("lame-mpeg25-vbr-mono.mp3", "pluck", "lame", ["--resample", "8", "-m", "m", "-V", "6"]),
    ("lame-id3v2-id3v1.mp3", "brown", "lame", ["-b", "160", "--tt", "Title", "--ta", "Artist", "--add-id3v2"]),
    ("lame-vbr-no-info.mp3", "tone", "lame", ["-t", "-V", "3"]),
    ("lame-ape-id3v1.mp3", "noise", "lame", ["-b", "112"]),  # the tags written below
    ("ffmpeg-lame-cbr.mp3", "square", "ffmpeg", ["-c:a", "libmp3lame", "-b:a", "192k"]),
    ("ffmpeg-lame-vbr-id3v2.mp3", "pluck", "ffmpeg", ["-c:a", "libmp3lame", "-q:a", "3", "-metadata", "title=Title",
                                                      "-metadata", "artist=Artist"]),
    ("ffmpeg-lame-mpeg2-mono.mp3", "noise", "ffmpeg", ["-ar", "22050", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "48k"]),
    ("ffmpeg-copy-of-lame.mp3", "lame-v2.mp3", "ffmpeg", ["-c", "copy"]),  # a remux of the lame file above
    ("ffmpeg-mp2.mp2", "sweep", "ffmpeg", ["-c:a", "mp2", "-b:a", "160k"]),
    ("ffmpeg-mp2-24k.mp2", "tone", "ffmpeg", ["-ar", "24000", "-c:a", "mp2", "-b:a", "64k"]),
    ("twolame-192.mp2", "brown", "twolame", ["-b", "192"]),
    ("twolame-mono-crc.mp2", "tone", "twolame", ["-p", "-m", "m", "-b", "96"]),
    ("twolame-48k-joint.mp2", "sweep48", "twolame", ["-m", "j", "-b", "128"]),
]


def id3v1_tag(title):
    return b"TAG" + title.ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + bytes(30) + b"2026" + bytes(30) + b"\x0c"


def clean_set(work):
    """Encodes CLEAN into WORK/clean; returns {name: bytes}, in CLEAN's order."""
    os.makedirs(os.path.join(work, "clean"), exist_ok=True)
    wav = {}
    for name, effects in SIGNALS.items():
        wav[name] = os.path.join(work, name + ".wav")
        subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav[name]] + effects, check=True)
    wav["sweep48"] = os.path.join(work, "sweep48.wav")
    subprocess.run(["sox", "-R", wav["sweep"], "-r", "48000", wav["sweep48"]], check=True)
    out = {}
    for name, signal, encoder, args in CLEAN:
        path = os.path.join(work, "clean", name)
        source = os.path.join(work, "clean", signal) if signal in out else wav[signal]
        if encoder == "ffmpeg":
            cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source] + args + [path]
        else:
            cmd = [encoder, "--quiet"] + args + [source, path]
        subprocess.run(cmd, check=True)
        data = open(path, "rb").read()
        if name == "lame-ape-id3v1.mp3":
            data += ape_tag(True) + id3v1_tag(b"Title")
            open(path, "wb").write(data)
        out[name] = data
    return out


def audio_frames(data):
    """The audio frames' bytes of a clean file, its info frame left out."""
    fr = frames(data)
    skip = 1 if fr and info_fields(data[fr[0][0]:fr[0][0] + fr[0][1]]) else 0
    return [data[at:at + n] for at, n in fr[skip:]]


def intact_frames(originals, damaged):
    """Offsets in `damaged` of the frames of `originals` (each a list of frame bytes) present byte for byte, in order.

    A frame not found is passed over and the search goes on from where the previous one ended.
    """
    found = []
    pos = 0
    for frame in [f for o in originals for f in o]:
        at = damaged.find(frame, pos)
        if at >= 0:
            found.append(at)
            pos = at + len(frame)
    return found


def _edit_lame(data, fr, field, change):
    info = data[fr[0][0]:fr[0][0] + fr[0][1]]
    f = info_fields(info)
    b = bytearray(info)
    if field in ("frames", "bytes"):
        at = f[field + "_at"]
        b[at:at + 4] = struct.pack(">I", f[field] + change)
    else:
        at = f["lame"] + {"music_length": 28, "music_crc": 32, "tag_crc": 34}[field]
        size = 4 if field == "music_length" else 2
        value = (int.from_bytes(b[at:at + size], "big") ^ change) if field != "music_length" else f[field] + change
        b[at:at + size] = value.to_bytes(size, "big")
    return data[:fr[0][0]] + bytes(b) + data[fr[0][0] + fr[0][1]:]


# Pairs of clean files of one format, both with an info frame, for the join of two encodes.
SPLICES = [("lame-cbr128.mp3", "lame-v2.mp3"), ("ffmpeg-lame-cbr.mp3", "ffmpeg-lame-vbr-id3v2.mp3")]

# kind, copies, what the source needs (any, info, lame, crc, splice), undoable without re-encoding
REPAIR_KINDS = [
    ("junk-before", 2, "any", True), ("zeros-before", 2, "any", True), ("ff-before", 2, "any", True),
    ("junk-between", 3, "any", True), ("zeros-between", 2, "any", True), ("ff-between", 2, "any", True),
    ("junk-inside", 3, "any", True), ("zeros-inside", 2, "any", True), ("ff-inside", 2, "any", True),
    ("junk-after", 2, "any", True), ("zeros-after", 2, "any", True),
    ("cut-mid-frame", 3, "any", True), ("cut-at-frame-boundary", 2, "info", True),
    ("frame-deleted", 3, "info", True), ("bytes-deleted", 2, "any", True),
    ("id3v2-in-stream", 3, "any", True), ("id3v1-in-stream", 2, "any", True), ("ape-in-stream", 2, "any", True),
    ("info-frame-duplicated", 2, "info", True), ("splice-two-encodes", 2, "splice", True),
    ("edited-frame-count", 2, "info", True), ("edited-byte-count", 2, "info", True),
    ("edited-music-length", 2, "lame", True), ("edited-music-crc", 2, "lame", True),
    ("edited-tag-crc", 2, "lame", True),
    ("bitflip-audio", 2, "lame", False), ("bitflip-frame-crc", 2, "crc", False),
    ("id3v2-past-end", 2, "any", True), ("ape-before-audio", 2, "any", True),
]


def repair_damage(kind, data, fr, junk, other=None, copy=0):
    """The damaged bytes of one kind (its `copy`-th variant), and the offset of the damage in them."""
    n = len(fr)
    mid = fr[n // 2]
    inside = mid[0] + mid[1] // 2
    first = fr[0][0]
    end = fr[-1][0] + fr[-1][1]
    runs = {"junk": junk, "zeros": bytes(500), "ff": b"\xff" * 400}
    run, _, where = kind.partition("-")
    if run in runs and where in ("before", "between", "inside", "after"):
        pos = {"before": first, "between": mid[0], "inside": inside, "after": end}[where]
        return data[:pos] + runs[run] + data[pos:], pos
    late = fr[3 * n // 4]
    if kind == "cut-mid-frame":
        return data[:late[0] + late[1] // 2], late[0]
    if kind == "cut-at-frame-boundary":
        return data[:late[0]], late[0]
    if kind == "frame-deleted":
        return data[:mid[0]] + data[mid[0] + mid[1]:], mid[0]
    if kind == "bytes-deleted":  # inside a frame; in the second copy across its end, the next header with them
        at = inside if copy % 2 == 0 else mid[0] + mid[1] - 24
        return data[:at] + data[at + 60:], at
    if kind == "id3v2-in-stream":
        return data[:mid[0]] + id3v2_tag() + data[mid[0]:], mid[0]
    if kind == "id3v1-in-stream":
        return data[:mid[0]] + id3v1_tag(b"Spliced") + data[mid[0]:], mid[0]
    if kind == "ape-in-stream":
        return data[:mid[0]] + ape_tag(True) + data[mid[0]:], mid[0]
    if kind == "info-frame-duplicated":
        return data[:fr[1][0]] + data[first:fr[1][0]] + data[fr[1][0]:], fr[1][0]
    if kind == "splice-two-encodes":
        of = frames(other)
        return data[:end] + other[of[0][0]:of[-1][0] + of[-1][1]] + data[end:], end
    edits = {"edited-frame-count": ("frames", 7), "edited-byte-count": ("bytes", 1000),
             "edited-music-length": ("music_length", 500), "edited-music-crc": ("music_crc", 0x1234),
             "edited-tag-crc": ("tag_crc", 0x0101)}
    if kind in edits:
        return _edit_lame(data, fr, *edits[kind]), first
    if kind == "bitflip-audio":  # main data, under the music CRC only
        b = bytearray(data)
        b[mid[0] + mid[1] - 5] ^= 0x10
        return bytes(b), mid[0]
    if kind == "bitflip-frame-crc":  # side information or bit allocation, under the frame's CRC
        b = bytearray(data)
        b[mid[0] + 7] ^= 0x04
        return bytes(b), mid[0]
    if kind == "id3v2-past-end":
        return b"ID3\x03\x00\x00\x00\x7f\x7f\x7f" + bytes(100) + data[id3v2_end(data):], 0
    if kind == "ape-before-audio":
        return data[:first] + ape_tag(True) + data[first:], first
    raise ValueError(kind)


def tags_of(data):
    """A clean file's bytes before its first frame (its ID3v2 tag) and after its last (ID3v1, APE)."""
    fr = frames(data)
    return data[:fr[0][0]], data[fr[-1][0] + fr[-1][1]:]


def repair_set(sources, seed=26):
    """Damaged copies of `sources` ({name: bytes}): a list of dicts with kind, source, data, where (the damage's
    offset), originals (the clean frames' bytes, a list per encode), intact (their offsets found in data),
    undoable (whether a lossless rewrite can undo the damage), id3v2 (whether it starts with an ID3v2 tag that a
    repair keeps) and tags (the bytes of the tags after the audio, or moved there, that a repair keeps)."""
    rng = random.Random(seed)
    junk = bytes(rng.randrange(1, 255) for _ in range(300))
    info = {}
    for name, data in sources.items():
        fr = frames(data)
        f = info_fields(data[fr[0][0]:fr[0][0] + fr[0][1]])
        info[name] = {"any": True, "info": f is not None, "lame": bool(f and f["lame"]),
                      "crc": crc_protected(data, fr)}
    used = {name: 0 for name in sources}
    cases = []
    for kind, copies, needs, undoable in REPAIR_KINDS:
        if needs == "splice":
            picks = [a for a, _ in SPLICES[:copies]]
        else:
            eligible = [name for name in sources if info[name][needs]]
            picks = sorted(eligible, key=lambda name: (used[name], list(sources).index(name)))[:copies]
        for copy, name in enumerate(picks):
            used[name] += 1
            data = sources[name]
            other = dict(SPLICES).get(name) if needs == "splice" else None
            damaged, where = repair_damage(kind, data, frames(data), junk, sources[other] if other else None, copy)
            originals = [audio_frames(data)] + ([audio_frames(sources[other])] if other else [])
            leading, trailing = tags_of(data)
            tags = [t for t in [trailing] if t and t in damaged] + ([ape_tag(True)] if kind == "ape-before-audio" else [])
            cases.append({"kind": kind, "source": name, "other": other, "data": damaged, "where": where,
                          "originals": originals, "intact": intact_frames(originals, damaged),
                          "undoable": undoable, "id3v2": bool(leading) or kind == "id3v2-past-end", "tags": tags})
    return cases


def check(program, path):
    result = subprocess.run([program, "--check", "--format", "tsv", "--no-header", "--no-progress", path],
                            capture_output=True, text=True)
    findings = []
    for line in result.stdout.splitlines():
        f = line.split("\t")
        if len(f) >= 9 and f[2] and f[3] == "damage":
            findings.append((f[2], int(f[4]), int(f[5])))
    return findings


def main():
    program, work = sys.argv[1], sys.argv[2]
    tools = {t: shutil.which(t) is not None for t in ("lame", "twolame", "ffmpeg")}
    if not tools["ffmpeg"]:
        print("ffmpeg is needed to make the sources")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "clean"))
    os.makedirs(os.path.join(work, "damaged"))
    sources, mono, rate = encode(work, tools)
    rng = random.Random(17)
    false_warnings = 0
    for name in sorted(sources):
        for f in check(program, os.path.join(work, "clean", name)):
            false_warnings += 1
            print("false warning:", name, *f)
    per_kind = {}
    missed = []
    for name in sorted(sources):
        data = sources[name]
        for kind, damaged, expected, (lo, hi) in damages(data, frames(data), rng, mono, rate):
            path = os.path.join(work, "damaged", kind + "--" + name)
            open(path, "wb").write(damaged)
            got = check(program, path)
            hit = any(k in expected and lo <= off <= hi for k, off, _ in got)
            found, total = per_kind.get(kind, (0, 0))
            per_kind[kind] = (found + (1 if hit else 0), total + 1)
            if not hit:
                missed.append((kind, name, got[:3]))
    print("%-24s %s" % ("damage", "found / files"))
    for kind in sorted(per_kind):
        print("%-24s %d / %d" % (kind, *per_kind[kind]))
    found = sum(f for f, _ in per_kind.values())
    total = sum(t for _, t in per_kind.values())
    print("found %d of %d damaged files (%d kinds), %d clean sources, %d false warnings" %
          (found, total, len(per_kind), len(sources), false_warnings))
    for m in missed:
        print("missed:", *m)
    return 0


if __name__ == "__main__":
    sys.exit(main())
