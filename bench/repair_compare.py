#!/usr/bin/python3
"""songtime's repair beside the other repair tools installed here, on the same files in the same run.

Usage: bench/repair_compare.py SONGTIME_PROGRAM WORK_DIR [--big-mb N] [--rounds N] [--no-big]

WORK_DIR is emptied and filled with the files of the run:
  clean/     fresh encodes (lame CBR/VBR/ABR at MPEG-1, 2 and 2.5, mono and stereo, one with -p; ffmpeg with
             libmp3lame, a `-c copy` remux of a lame file, ffmpeg's mp2, twolame; ID3v2, ID3v1 and APE tags)
             of sox signals (damaged_set.clean_set)
  damaged/   KIND--SOURCE: damaged copies of them (damaged_set.repair_set), each knowing which frames of its
             clean original are still there byte for byte (its intact frames), and whether a rewrite
             without re-encoding can undo the damage
  runs/TOOL/ each tool mode's result of each file (in-place tools run on a copy)
  results.tsv  tool, file, kind, verdict and the figures behind it, one line per tool and file
Each tool mode is run on every file (a timeout of 60 s each), its result measured against the input and
the clean original:
  intact frames lost   intact frames of the input not in the result, in order, byte for byte
  junk                 bytes of the audio part (between the leading tags and the trailing ones) that are
                       neither a frame of the clean original nor the info frame, nor a whole frame followed
                       by a header (a damaged frame, counted apart)
  info frame           the first frame of the audio part, if Xing/Info/VBRI; its counts are right when
                       they equal the frames after it and their bytes (with it)
  LAME tag CRC         right by LAME's definition (CRC-16 of the info frame's bytes before the field) or by
                       ffmpeg's muxer's (its first 190 bytes, the field as zeros)
  tags                 a leading ID3v2 tag still there, the trailing tags' bytes (and a moved APE tag's)
  check                `songtime --check` of the result: its verdict and damage kinds
A result is "repaired" when no intact frame is lost, no junk or damaged frame is left, the info frame is
there with right counts (when the input had one), the LAME tag CRC is right, the tags are kept, and the
check says ok. It is "worse" when it is missing or empty, loses an intact frame, loses the info frame or
its LAME tag (the encoder delay and padding), or the check finds a kind of damage the input did not have. A tool that writes nothing and says there is nothing to do (songtime
always, when it writes nothing: its report says the file was left as it was) leaves the input as it was.
Then a file of --big-mb MB (200; lame frames of a sox tone, repeated, with a consistent info frame, and a
300-byte junk run after every 500 frames) is repaired by each tool, best of --rounds (3), beside `cp` of
it (and `cp` with a flush of the copy) in the same run, everything flushed (sync) before each command;
the last round's results are checked. The table goes to standard output, with songtime's files that are
not fully repaired and why below it.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damaged_set as ds  # noqa: E402

TIMEOUT = 60
BIG_TIMEOUT = 900


def tools(songtime):
    """name, how it writes ('out': a new file; 'inplace': the file given), the command for (input, output)."""
    ffmpeg = ["ffmpeg", "-nostdin", "-loglevel", "error", "-y"]
    return [
        ("songtime --repair", "out", lambda i, o: [songtime, "--repair", "--no-progress", "-f", "tsv", "-o", o, i]),
        ("mp3val -f", "inplace", lambda i, o: ["mp3val", i, "-f", "-nb", "-si"]),
        ("vbrfix", "out", lambda i, o: ["vbrfix", i, o]),
        ("vbrfix -always", "out", lambda i, o: ["vbrfix", "-always", i, o]),
        ("mp3check cut-junk", "inplace", lambda i, o: ["mp3check", "--cut-junk-start", "--cut-junk-end", i]),
        ("mp3check fix-headers", "inplace", lambda i, o: ["mp3check", "--fix-headers", i]),
        ("mp3check cut+headers", "inplace",
         lambda i, o: ["mp3check", "--cut-junk-start", "--cut-junk-end", "--fix-headers", i]),
        ("mp3check fix-crc", "inplace", lambda i, o: ["mp3check", "--fix-crc", i]),
        ("ffmpeg -c copy", "out", lambda i, o: ffmpeg + ["-i", i, "-c", "copy", "-write_xing", "1", o]),
        ("mpgtx -j", "out", lambda i, o: ["mpgtx", "-j", "-f", "-N", i, "-o", o]),
    ]


def said_nothing_to_do(name, output):
    return name.startswith("songtime") or (name.startswith("vbrfix") and "No need to do anything" in output)


# ---------------------------------------------------------------------------
# What a file holds


def leading_end(data, starts):
    """End of the leading tags (ID3v2 tags, an APE tag); for an ID3v2 tag whose size runs past the end, the first
    frame start of `starts` (offsets where an original or info frame begins) after its header."""
    at, past_end = 0, False
    while data[at:at + 3] == b"ID3":
        end = at + ds.id3v2_end(data[at:])
        if end > len(data):
            past_end = True
            later = [s for s in starts if s >= at + 10]
            end = later[0] if later else at + 10
        at = end
    if data[at:at + 8] == b"APETAGEX":
        size, flags = struct.unpack("<II", data[at + 12:at + 16] + data[at + 20:at + 24])
        at += size + (32 if flags & (1 << 31) else 0)
    return at, past_end


def trailing_start(data, lo):
    end = len(data)
    while True:
        if end - 128 >= lo and data[end - 128:end - 125] == b"TAG":
            end -= 128
        elif end - 32 >= lo and data[end - 32:end - 24] == b"APETAGEX":
            size, flags = struct.unpack("<II", data[end - 20:end - 16] + data[end - 12:end - 8])
            end -= size + (32 if flags & (1 << 31) else 0)
        elif end - 15 >= lo and data[end - 9:end] == b"LYRICS200" and data[end - 15:end - 9].isdigit():
            end -= int(data[end - 15:end - 9]) + 15
        else:
            return max(end, lo)


def walk(data, originals):
    """The audio part of `data` split into the info frame, frames of the originals, damaged frames and junk."""
    known = set(originals)
    out = {"info": None, "frames": [], "damaged": [], "junk": [], "past_end": False}
    # Offsets where a frame of the originals or an info frame starts: for a leading tag running past the end.
    starts = []
    if data[:3] == b"ID3" and ds.id3v2_end(data) > len(data):
        for at in range(10, len(data) - 4):
            n = ds.frame_length(data[at:at + 4])
            if n and (data[at:at + n] in known or ds.info_fields(data[at:at + n])):
                starts.append(at)
                break
    lo, out["past_end"] = leading_end(data, starts)
    hi = trailing_start(data, lo)
    out["lo"], out["hi"] = lo, hi
    pos = lo
    junk_from = None
    while pos < hi:
        n = ds.frame_length(data[pos:pos + 4]) if pos + 4 <= hi else 0
        what = None
        if n and pos + n <= hi:
            frame = data[pos:pos + n]
            if frame in known:
                what = "frames"
            elif out["info"] is None and not out["frames"] and not out["damaged"] and ds.info_fields(frame):
                what = "info"
            elif pos + n == hi or ds.frame_length(data[pos + n:pos + n + 4]):
                what = "damaged"
        if what is None:
            if junk_from is None:
                junk_from = pos
            pos += 1
            continue
        if junk_from is not None:
            out["junk"].append((junk_from, pos - junk_from))
            junk_from = None
        if what == "info":
            out["info"] = (pos, n)
        else:
            out[what].append((pos, n))
        pos += n
    if junk_from is not None:
        out["junk"].append((junk_from, hi - junk_from))
    out["junk_bytes"] = sum(n for _, n in out["junk"])
    out["info_ok"] = out["lame"] = out["lame_crc_ok"] = None
    if out["info"]:
        at, n = out["info"]
        f = ds.info_fields(data[at:at + n])
        audio = sorted(out["frames"] + out["damaged"])
        stream = n + sum(m for _, m in audio)
        out["info_ok"] = f["frames"] == len(audio) and f["bytes"] in (stream, hi - at)
        if f.get("lame"):
            out["lame"] = True
            out["lame_crc_ok"] = ds.lame_tag_crc_ok(data[at:at + n], f)
    return out


def lost_frames(intact, data, result):
    """How many of the input's intact frames (offsets into data, with their lengths) the result lacks, in order."""
    lost, pos = 0, 0
    for at in intact:
        n = ds.frame_length(data[at:at + 4])
        found = result.find(data[at:at + n], pos)
        if found < 0:
            lost += 1
        else:
            pos = found + n
    return lost


def tags_kept(data, id3v2, tags):
    """Whether the result still starts with an ID3v2 tag (when the input did) and holds the bytes of `tags`."""
    return (not id3v2 or data[:3] == b"ID3") and all(t in data for t in tags)


def check(program, paths):
    """{path: (verdict, set of damage kinds)} from one `songtime --check` run."""
    out = {p: ("missing", set()) for p in paths}
    for chunk in range(0, len(paths), 200):
        part = paths[chunk:chunk + 200]
        result = subprocess.run([program, "--check", "--format", "tsv", "--no-header", "--no-progress", "-j", "4"]
                                + part, capture_output=True, text=True)
        for line in result.stdout.splitlines():
            f = line.split("\t")
            if len(f) < 2 or f[0] not in out:
                continue
            verdict, kinds = out[f[0]]
            if len(f) >= 4 and f[3] == "damage":
                kinds = kinds | {f[2]}
            out[f[0]] = (f[1], kinds)
    return out


# ---------------------------------------------------------------------------
# Running the tools


def run(cmd, cwd, timeout):
    try:
        r = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
        return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return "timeout", ""


def run_tool(name, mode, command, src, where):
    """Runs one tool mode on a copy of src in `where`; the result's bytes (None: missing) and how it went."""
    os.makedirs(where, exist_ok=True)
    base = os.path.basename(src)
    copy = os.path.join(where, base)
    shutil.copyfile(src, copy)
    out = os.path.join(where, "out." + base)
    if os.path.exists(out):
        os.remove(out)
    rc, text = run(command(copy, out), where, TIMEOUT)
    if mode == "inplace":
        path = copy
    elif os.path.exists(out):
        path = out
    elif rc != "timeout" and said_nothing_to_do(name, text):
        path = copy  # nothing written: the input stands
    else:
        path = None
    data = open(path, "rb").read() if path and os.path.exists(path) else None
    return data, path, rc, text


def measure_case(case, data, path, verdicts, before):
    """Verdict and figures of one result of a damaged file."""
    originals = [f for o in case["originals"] for f in o]
    src = case["data"]
    row = {"lost": len(case["intact"]), "junk": "", "damaged_frames": "", "info_ok": "", "lame_crc_ok": "",
           "check": "missing", "kinds": ""}
    if not data:
        row["verdict"] = "worse"
        row["why"] = "no output" if data is None else "empty output"
        row["tags_lost"] = bool(case["id3v2"] or case["tags"])
        return row, None
    w = walk(data, originals)
    verdict, kinds = verdicts[path]
    row.update(lost=lost_frames(case["intact"], src, data), junk=w["junk_bytes"], damaged_frames=len(w["damaged"]),
               info_ok=w["info_ok"], lame_crc_ok=w["lame_crc_ok"], check=verdict, kinds=",".join(sorted(kinds)))
    had_info = before["walk"]["info"] is not None
    lame_lost = bool(before["walk"]["lame"]) and not w["lame"]
    row["tags_lost"] = not tags_kept(data, case["id3v2"], case["tags"])
    why = []
    if row["lost"]:
        why.append("lost %d intact frames" % row["lost"])
    if w["junk"]:
        why.append("junk %s" % " ".join("%d+%d" % j for j in w["junk"][:4]))
    if w["damaged"]:
        why.append("damaged frames at %s" % " ".join("%d+%d" % j for j in w["damaged"][:4]))
    if w["past_end"]:
        why.append("ID3v2 size past the end")
    if had_info and not w["info"]:
        why.append("info frame lost")
    elif w["info"] and not w["info_ok"]:
        why.append("info frame counts wrong")
    if lame_lost and w["info"]:
        why.append("LAME tag lost")
    if row["tags_lost"]:
        why.append("a tag lost")
    if w["lame"] and not w["lame_crc_ok"]:
        why.append("LAME tag CRC wrong")
    new = kinds - before["kinds"]
    if verdict != "ok":
        why.append("check %s: %s" % (verdict, ",".join(sorted(kinds))))
    worse = row["lost"] > 0 or (had_info and not w["info"]) or lame_lost or bool(new)
    if new:
        why.append("new damage: " + ",".join(sorted(new)))
    if worse:
        row["verdict"] = "worse"
    elif not why:
        row["verdict"] = "repaired"
    elif data == src:
        row["verdict"] = "unchanged"
    else:
        row["verdict"] = "partly"
    row["why"] = "; ".join(why)
    return row, w


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("songtime")
    ap.add_argument("work")
    ap.add_argument("--big-mb", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-big", action="store_true")
    args = ap.parse_args()
    program = os.path.abspath(args.songtime)
    work = os.path.abspath(args.work)
    missing = [t for t in ("lame", "twolame", "ffmpeg", "sox", "mp3val", "vbrfix", "mp3check", "mpgtx")
               if shutil.which(t) is None]
    if missing:
        print("missing:", " ".join(missing), "(apt-get install them)")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "damaged"))
    sources = ds.clean_set(work)
    cases = ds.repair_set(sources)
    for case in cases:
        case["name"] = case["kind"] + "--" + case["source"]
        case["path"] = os.path.join(work, "damaged", case["name"])
        open(case["path"], "wb").write(case["data"])
    clean_paths = [os.path.join(work, "clean", name) for name in sources]
    inputs = check(program, [c["path"] for c in cases] + clean_paths)
    for case in cases:
        case["before"] = {"kinds": inputs[case["path"]][1],
                          "walk": walk(case["data"], [f for o in case["originals"] for f in o])}
    bad_clean = [p for p in clean_paths if inputs[p][0] != "ok"]
    if bad_clean:
        print("clean files the check finds damaged:", *bad_clean)

    modes = tools(program)
    results = {}  # tool -> list of rows
    for name, mode, command in modes:
        where = os.path.join(work, "runs", name.replace(" ", "_"))
        runs = []
        for case in cases:
            data, path, rc, text = run_tool(name, mode, command, case["path"], os.path.join(where, "damaged"))
            runs.append(("damaged", case, data, path, rc))
        for name_, src in zip(sources, clean_paths):
            data, path, rc, text = run_tool(name, mode, command, src, os.path.join(where, "clean"))
            runs.append(("clean", name_, data, path, rc))
        verdicts = check(program, [r[3] for r in runs if r[2]])
        rows = []
        for what, case, data, path, rc in runs:
            if what == "damaged":
                row, w = measure_case(case, data, path, verdicts, case["before"])
                row.update(file=case["name"], kind=case["kind"], set="damaged", rc=rc,
                           intact=len(case["intact"]), undoable=case["undoable"])
                row["hid"] = (not case["undoable"]) and row["check"] == "ok"
                row["junk_in"] = case["before"]["walk"]["junk_bytes"]
                row["junk_gone"] = w is not None and w["junk_bytes"] == 0 and all(
                    case["data"].find(data[a:a + n]) >= 0 for a, n in w["damaged"])
                row["info_in"] = case["before"]["walk"]["info"] is not None
                row["lame_in"] = bool(case["before"]["walk"]["lame"])
                row["lame_out"] = bool(w and w["lame"])
            else:
                src = sources[case]
                changed = data != src
                row = {"file": case, "kind": "clean", "set": "clean", "rc": rc,
                       "verdict": "changed" if changed else "unchanged",
                       "why": "" if data else ("no output" if data is None else "empty output")}
                leading, trailing = ds.tags_of(src)
                row["tags_in"] = bool(leading or trailing)
                row["tags_lost"] = not (data and tags_kept(data, bool(leading), [trailing] if trailing else []))
                if data and changed:
                    w = walk(data, ds.audio_frames(src))
                    before = walk(src, ds.audio_frames(src))
                    verdict, kinds = verdicts[path]
                    lost = len(ds.audio_frames(src)) - len(w["frames"])
                    why = ["%d bytes, was %d" % (len(data), len(src))]
                    if lost > 0:
                        why.append("lost %d frames" % lost)
                    if verdict != "ok":
                        why.append("check %s: %s" % (verdict, ",".join(sorted(kinds))))
                    if before["info"] and not w["info"]:
                        why.append("info frame lost")
                    elif before["lame"] and not w["lame"]:
                        why.append("LAME tag lost")
                    if row["tags_lost"]:
                        why.append("a tag lost")
                    if len(why) > 1 and why[1:] != ["a tag lost"]:
                        row["verdict"] = "worse"
                    row["why"] = "; ".join(why)
                elif not data:
                    row["verdict"] = "worse"
            rows.append(row)
        results[name] = rows
        print("%-22s done" % name, file=sys.stderr)

    in_place = songtime_in_place(program, work, clean_paths)
    timing, big_verdicts = ({}, {}) if args.no_big else big_file(program, work, modes, args.big_mb, args.rounds)
    table(results, modes, cases, in_place, timing, big_verdicts, args.big_mb)
    with open(os.path.join(work, "results.tsv"), "w") as out:
        cols = ["tool", "set", "file", "kind", "verdict", "undoable", "intact", "lost", "junk_in", "junk",
                "damaged_frames", "info_ok", "lame_crc_ok", "tags_lost", "check", "kinds", "rc", "why"]
        out.write("\t".join(cols) + "\n")
        for name, rows in results.items():
            for row in rows:
                out.write("\t".join(str(row.get(c, "")) if c != "tool" else name for c in cols) + "\n")
    print("\nper file: %s" % os.path.join(work, "results.tsv"))
    print("\nsongtime --repair, files not repaired:")
    for row in results[modes[0][0]]:
        if row["set"] == "damaged" and row["verdict"] != "repaired":
            print("  %-8s %-48s %s" % (row["verdict"], row["file"], row["why"]))
    return 0


def songtime_in_place(program, work, clean_paths):
    """Clean files repaired in place (copies): how many changed in bytes, modification time or inode."""
    where = os.path.join(work, "runs", "songtime_in_place")
    os.makedirs(where)
    touched = []
    for src in clean_paths:
        copy = os.path.join(where, os.path.basename(src))
        shutil.copy2(src, copy)
        st = os.stat(copy)
        run([program, "--repair", "--no-progress", "--in-place", copy], where, TIMEOUT)
        after = os.stat(copy)
        if (open(copy, "rb").read() != open(src, "rb").read() or st.st_mtime_ns != after.st_mtime_ns
                or st.st_ino != after.st_ino):
            touched.append(os.path.basename(src))
    return touched


# ---------------------------------------------------------------------------
# The large file


def crc16_zeros_operator(count):
    """The 16x16 GF(2) matrix (its columns as ints) that runs the CRC register over `count` zero bytes."""
    def step(v):
        for _ in range(8):
            v = (v >> 1) ^ 0xA001 if v & 1 else v >> 1
        return v

    def apply(m, v):
        r, i = 0, 0
        while v:
            if v & 1:
                r ^= m[i]
            v >>= 1
            i += 1
        return r

    result = [1 << i for i in range(16)]
    power = [step(1 << i) for i in range(16)]
    while count:
        if count & 1:
            result = [apply(power, c) for c in result]
        power = [apply(power, c) for c in power]
        count >>= 1
    return lambda v: apply(result, v)


def make_big(work, megabytes):
    """A lame encode's frames repeated to about `megabytes` MB under one info frame whose counts, seek table,
    music length and CRCs are right; and a copy with a 300-byte junk run after every 500 frames."""
    wav, mp3 = os.path.join(work, "long.wav"), os.path.join(work, "long.mp3")
    subprocess.run(["sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "60", "pinknoise",
                    "sine", "300-3000", "vol", "0.5"], check=True)
    subprocess.run(["lame", "--quiet", "-b", "320", wav, mp3], check=True)
    data = open(mp3, "rb").read()
    fr = ds.frames(data)
    info = data[fr[0][0]:fr[0][0] + fr[0][1]]
    body = data[fr[1][0]:fr[-1][0] + fr[-1][1]]
    offsets = [at - fr[1][0] for at, _ in fr[1:]]
    copies = max(1, megabytes * 1000000 // len(body))
    frames_total = copies * len(offsets)
    total = len(info) + copies * len(body)
    f = ds.info_fields(info)
    b = bytearray(info)
    b[f["frames_at"]:f["frames_at"] + 4] = struct.pack(">I", frames_total)
    b[f["bytes_at"]:f["bytes_at"] + 4] = struct.pack(">I", total)
    for i in range(100):
        j = i * frames_total // 100
        at = len(info) + (j // len(offsets)) * len(body) + offsets[j % len(offsets)]
        b[f["toc_at"] + i] = min(255, at * 256 // total)
    crc_body, shift, crc = ds.crc16(body), crc16_zeros_operator(len(body)), 0
    for _ in range(copies):
        crc = crc_body ^ shift(crc)
    b[f["lame"] + 28:f["lame"] + 34] = struct.pack(">IH", total, crc)
    info = ds.set_lame_tag_crc(bytes(b), f)
    clean = os.path.join(work, "big-clean.mp3")
    damaged = os.path.join(work, "big-damaged.mp3")
    junk = bytes((i * 37 + 11) % 253 + 1 for i in range(300))
    with open(clean, "wb") as c, open(damaged, "wb") as d:
        c.write(info)
        d.write(info)
        for k in range(copies):
            c.write(body)
            for j in range(0, len(offsets), 500):
                end = offsets[j + 500] if j + 500 < len(offsets) else len(body)
                d.write(body[offsets[j]:end])
                d.write(junk)
    os.remove(wav)
    return clean, damaged


def big_file(program, work, modes, megabytes, rounds):
    clean, damaged = make_big(work, megabytes)
    where = os.path.join(work, "big")
    os.makedirs(where)
    verdict = check(program, [clean, damaged])
    print("large file: %d bytes (clean: check %s), damaged %d bytes (check %s: %s)" % (
        os.path.getsize(clean), verdict[clean][0], os.path.getsize(damaged), verdict[damaged][0],
        ",".join(sorted(verdict[damaged][1]))), file=sys.stderr)
    candidates = [("cp", "out", lambda i, o: ["cp", i, o]),
                  ("cp+fsync", "out", lambda i, o: ["sh", "-c", 'cp "$0" "$1" && sync "$1"', i, o])] + list(modes) + [
        ("songtime --repair --in-place", "inplace", lambda i, o: [program, "--repair", "--no-progress", "--in-place", i])]
    best, verdicts = {}, {}
    for round_ in range(rounds):
        for name, mode, command in candidates:
            copy = os.path.join(where, "big.mp3")
            out = os.path.join(where, "out.big.mp3")
            for p in (copy, out):
                if os.path.exists(p):
                    os.remove(p)
            shutil.copyfile(damaged, copy)
            os.sync()
            t = time.perf_counter()
            rc, _ = run(command(copy, out), where, BIG_TIMEOUT)
            elapsed = time.perf_counter() - t
            if rc == "timeout":
                elapsed = float("inf")
            best[name] = min(best.get(name, float("inf")), elapsed)
            if round_ == rounds - 1 and not name.startswith("cp"):
                result = copy if mode == "inplace" or not os.path.exists(out) else out
                verdicts[name] = check(program, [result])[result][0] if os.path.getsize(result) else "empty"
            for p in (copy, out):
                if os.path.exists(p):
                    os.remove(p)
    os.remove(clean)
    os.remove(damaged)
    return best, verdicts


# ---------------------------------------------------------------------------
# The table


def table(results, modes, cases, in_place, timing, big_verdicts, megabytes):
    names = [m[0] for m in modes]
    damaged = [c for c in cases]
    n = len(damaged)
    intact_total = sum(len(c["intact"]) for c in damaged)
    undoable = sum(1 for c in damaged if c["undoable"])
    with_junk = sum(1 for c in damaged if c["before"]["walk"]["junk_bytes"])
    with_info = sum(1 for c in damaged if c["before"]["walk"]["info"])
    with_lame = sum(1 for c in damaged if c["before"]["walk"]["lame"])
    flips = sum(1 for c in damaged if not c["undoable"])
    clean_n = len(results[names[0]]) - n
    lines = []

    def row(label, fn):
        lines.append([label] + [fn([r for r in results[t] if r["set"] == "damaged"],
                                   [r for r in results[t] if r["set"] == "clean"], t) for t in names])

    row("fully repaired, of %d (%d undoable)" % (n, undoable),
        lambda d, c, t: str(sum(r["verdict"] == "repaired" for r in d)))
    row("made worse, of %d" % n, lambda d, c, t: str(sum(r["verdict"] == "worse" for r in d)))
    row("intact frames lost, of %d" % intact_total,
        lambda d, c, t: str(sum(r["lost"] for r in d)))
    row("junk gone, of %d with junk" % with_junk,
        lambda d, c, t: str(sum(bool(r["junk_in"]) and r["junk_gone"] for r in d)))
    row("info frame, right counts, of %d" % with_info,
        lambda d, c, t: str(sum(r["info_in"] and r["info_ok"] is True for r in d)))
    row("LAME tag CRC right / in output, of %d" % with_lame,
        lambda d, c, t: "%d/%d" % (sum(r["lame_in"] and r["lame_crc_ok"] is True for r in d),
                                   sum(r["lame_in"] and r["lame_out"] for r in d)))
    row("files losing a tag, of %d damaged + %d clean with tags" % (
        sum(1 for c in damaged if c["id3v2"] or c["tags"]),
        sum(1 for r in results[names[0]] if r["set"] == "clean" and r["tags_in"])),
        lambda d, c, t: "%d + %d" % (sum(r["tags_lost"] for r in d), sum(r["tags_in"] and r["tags_lost"] for r in c)))
    row("bit flips hidden (checks clean), of %d" % flips, lambda d, c, t: str(sum(r["hid"] for r in d)))
    row("clean files changed, of %d" % clean_n,
        lambda d, c, t: "%d" % sum(r["verdict"] != "unchanged" for r in c)
        + (" (%d worse)" % sum(r["verdict"] == "worse" for r in c) if any(r["verdict"] == "worse" for r in c)
           else ""))
    lines.append(["clean files written in place (bytes, mtime, inode)"] + [
        str(len(in_place)) if t == names[0] else "" for t in names])
    if timing:
        cp = timing["cp"]

        def fmt(t):
            return "timeout" if timing[t] == float("inf") else "%.2f x (%.0f ms)" % (timing[t] / cp, timing[t] * 1000)
        lines.append(["time %d MB / cp (%.0f ms; cp and fsync %.0f ms)" % (megabytes, cp * 1000, timing["cp+fsync"] * 1000)]
                     + [fmt(t) for t in names])
        lines.append(["time %d MB / cp, --in-place" % megabytes] + [
            fmt("songtime --repair --in-place") if t == names[0] else "" for t in names])
        lines.append(["%d MB result: check verdict" % megabytes] + [big_verdicts.get(t, "") for t in names])
    header = ["measure"] + names
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for line in lines:
        print("| " + " | ".join(line) + " |")
    if in_place:
        print("clean files songtime --in-place touched:", *in_place)


if __name__ == "__main__":
    sys.exit(main())
