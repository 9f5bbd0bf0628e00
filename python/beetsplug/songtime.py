"""songtime for beets: the exact playing time of MPEG audio tracks, and the damage the check finds in them.

Enabled with `plugins: songtime` in beets' configuration. On import, and for
`beet songtime [QUERY]` on the tracks already in the library, every MPEG
audio track (format MP3: MPEG-1, 2 and 2.5, Layers I to III) is checked by
the songtime library on a pool of threads, and gets

    length             the exact playing time in seconds (songtime's `seconds`)
    songtime_damaged   whether the library's verdict is "damaged"
    songtime_findings  the kinds of damage found, each once, comma-separated
    songtime_status    ok, no-frames or read-error

A track whose file cannot be opened keeps the values it had and is reported.
`beet songtime --check [QUERY]` lists the tracks that are not ok and sets the
exit status as `songtime --check` does. `beet songtime --repair [QUERY]`
repairs the selected tracks' files in place through the songtime library
(without re-encoding; with `--dry-run` nothing is written, with `--backup`
the original stays beside as FILE~), prints a line for each track that had
something to repair, and measures the repaired tracks again. The
configuration's `songtime:` section:

    auto: yes      measure on import
    threads: null  files checked at a time (null: every core)
    write: no      also write the tracks' tags to their files afterwards
"""

from __future__ import annotations

import contextlib
import errno
import inspect
import os
import time
from typing import Any, Optional, Sequence

import confuse
from beets import dbcore, library, ui
from beets.dbcore import types
from beets.plugins import BeetsPlugin
from beets.util import displayable_path, syspath

try:
    import songtime
except ImportError as error:  # songtime.LibraryNotFoundError among them: no library to load
    songtime = None
    _SONGTIME_MISSING: Optional[str] = str(error)
else:
    _SONGTIME_MISSING = None

# songtime.checks(findings=False) (songtime 1.3): the library checks a chunk of files per call with the
# GIL released, and gives each file's counts, verdict and kinds but not its findings.
_BATCH_CHECKS = songtime is not None and "findings" in inspect.signature(songtime.checks).parameters

# beets' format of a track that mediafile reads as MPEG audio, whatever its layer.
MPEG_FORMAT = "MP3"

# What --check prints for a track when no -f is given.
CHECK_FORMAT = "$path: $songtime_verdict%if{$songtime_findings,: $songtime_findings}"

# The exit statuses of `songtime --check` (docs/vocabulary.md), and the order in
# which the worst of them wins: not opened or read, damaged, no audio, ok.
EXIT_OK, EXIT_DAMAGED, EXIT_NOT_READ, EXIT_NO_AUDIO = 0, 1, 3, 4
_EXIT_BY_VERDICT = {"ok": EXIT_OK, "damaged": EXIT_DAMAGED, "no-frames": EXIT_NO_AUDIO, "read-error": EXIT_NOT_READ,
                    "open-failed": EXIT_NOT_READ}
_EXIT_RANK = {EXIT_NOT_READ: 3, EXIT_DAMAGED: 2, EXIT_NO_AUDIO: 1, EXIT_OK: 0}

# Tracks checked between two progress lines: enough for every thread to have
# a few hundred, at most twenty lines for the whole selection.
_MIN_FILES_PER_THREAD = 256
_PROGRESS_LINES = 20


def damage_kinds(check: Any) -> str:
    """The kinds of damage of a SongCheck, each once, in the order the findings come: 'cut-frame, frame-count'.

    A check without its findings (checks(findings=False)) names its one kind of damage; with more than
    one, check_items has fetched the findings, and where it could not (the file went meanwhile) they
    come in the order of their numbers.
    """
    if not check.findings and check.damage_count:
        return ", ".join(kind.label for kind in sorted(_damage_kinds_of(check)))
    kinds: list[str] = []
    for finding in check.findings:
        if finding.damage and finding.kind.label not in kinds:
            kinds.append(finding.kind.label)
    return ", ".join(kinds)


def _damage_kinds_of(check: Any) -> set[Any]:
    return {kind for kind in getattr(check, "kinds", ()) if kind.is_damage}


def verdict_of(check: Any) -> str:
    """The library's verdict word; for a library before 1.3, which gives none, damaged when a finding is damage."""
    if check.verdict is not None:
        return str(check.verdict)
    if check.status != "ok":
        return str(check.status)
    return "damaged" if check.damage_count else "ok"


def reason(number: int) -> str:
    """Why a file was not opened or read: EINVAL is what the library gives for a FIFO, a device or a pipe."""
    if number == errno.EINVAL:
        return "not a regular file"
    return os.strerror(number) if number else "no reason given"


def processors() -> int:
    """The processors this process may run on: songtime.checks' default number of threads."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def worse_exit_status(a: int, b: int) -> int:
    return a if _EXIT_RANK.get(a, 3) >= _EXIT_RANK.get(b, 3) else b


def fields_of(check: Any) -> dict[str, Any]:
    """The values a check gives a track, as plain Python values; {} for a file that was not opened.

    `length` only where audio frames were found: a file without any keeps the
    length beets gave it, and a file whose reading failed part-way keeps it too.
    """
    if check.status == "open-failed":
        return {}
    fields: dict[str, Any] = {
        "songtime_damaged": verdict_of(check) == "damaged",
        "songtime_findings": damage_kinds(check),
        "songtime_status": str(check.status),
    }
    if check.status == "ok":
        fields["length"] = float(check.seconds)
    return fields


class SongtimePlugin(BeetsPlugin):  # type: ignore[misc]
    item_types = {
        "songtime_damaged": types.BOOLEAN,
        "songtime_findings": types.STRING,
        "songtime_status": types.STRING,
    }

    def __init__(self) -> None:
        super().__init__()
        self.config.add({"auto": True, "threads": None, "write": False})
        if _SONGTIME_MISSING is not None:
            self._log.error("the songtime module cannot be loaded, nothing is measured: {}", _SONGTIME_MISSING)
            return
        if self.config["auto"].get(bool):
            self.import_stages = [self.imported]

    # --- configuration ---

    def threads(self, given: Optional[int] = None) -> Optional[int]:
        """Files checked at a time: the command's --threads, else the configuration's; None for every core."""
        threads = given if given is not None else self.config["threads"].get(confuse.Optional(int))
        if threads is not None and threads < 1:
            raise ui.UserError(f"songtime: threads must be at least 1, not {threads}")
        return threads

    def write_wanted(self, given: Optional[bool] = None) -> bool:
        return given if given is not None else bool(self.config["write"].get(bool))

    # --- measuring ---

    def check_items(self, items: Sequence[Any], threads: Optional[int]) -> list[Any]:
        """songtime.checks on the items' files, in order. The library opens each file itself, without blocking:
        a FIFO, a device or a socket is open-failed at once, and nothing here stats or opens a file.

        The counts, verdict and kinds of every file come from the batch (findings=False); a file with more
        than one kind of damage is checked once more with its findings, for the order in which its kinds
        are first found (songtime_findings)."""
        paths = [syspath(item.path) for item in items]
        if not _BATCH_CHECKS:
            return songtime.checks(paths, threads=threads)
        results = songtime.checks(paths, threads=threads, findings=False)
        for index, check in enumerate(results):
            if len(_damage_kinds_of(check)) > 1:
                with contextlib.suppress(OSError, ValueError):
                    results[index] = songtime.check(paths[index])
        return results

    def apply(self, items: Sequence[Any], results: Sequence[Any], write: bool) -> dict[str, int]:
        """Stores each result in its track (in one transaction), reports the files not opened or read, then writes
        the changed tracks' tags to their files when asked. Returns how many tracks ended up how."""
        counts = {"measured": 0, "changed": 0, "damaged": 0, "not-opened": 0, "not-read": 0}
        changed = []
        lib = items[0]._db if items else None
        with lib.transaction() if lib is not None else contextlib.nullcontext():
            for item, check in zip(items, results):
                path = displayable_path(item.path)
                fields = fields_of(check)
                if not fields:
                    counts["not-opened"] += 1
                    self._log.warning("{}: could not be opened ({}); its values are kept", path, reason(check.errno))
                    continue
                if check.status == "read-error":
                    counts["not-read"] += 1
                    self._log.warning("{}: could not be read ({}); its length is kept", path, reason(check.errno))
                counts["measured"] += 1
                counts["damaged"] += fields["songtime_damaged"]
                # The values are already of the fields' types, so they compare with what beets holds as they are.
                changes = {key: value for key, value in fields.items() if item.get(key) != value}
                if changes:
                    self._log.debug("{}: {}", path, ", ".join(f"{key} {value!r}" for key, value in changes.items()))
                    item.update(changes)
                    item.store()
                    changed.append(item)
        counts["changed"] = len(changed)
        if write:
            for item in changed:
                item.try_write()
        return counts

    def measure(self, items: Sequence[Any], threads: Optional[int], write: bool, progress: bool) -> dict[str, int]:
        """Checks and stores `items` in runs, with a progress line after each run when there are several."""
        total = len(items)
        threads_used = threads or processors()
        run = max(threads_used * _MIN_FILES_PER_THREAD, -(-total // _PROGRESS_LINES))
        counts: dict[str, int] = {}
        start = time.monotonic()
        for first in range(0, total, run):
            part = items[first:first + run]
            for key, value in self.apply(part, self.check_items(part, threads), write).items():
                counts[key] = counts.get(key, 0) + value
            if progress and total > run:
                done = first + len(part)
                elapsed = time.monotonic() - start
                self._log.info("{} of {} tracks checked ({:.0f} a second)", done, total, done / max(elapsed, 1e-6))
        return counts

    def imported(self, session: Any, task: Any) -> None:
        """The import stage: measures the task's MPEG audio tracks once beets has added them to the library."""
        items = [item for item in task.imported_items() if item.format == MPEG_FORMAT]
        if items:
            self.apply(items, self.check_items(items, self.threads()), self.write_wanted())

    # --- the command ---

    def commands(self) -> list[Any]:
        command = ui.Subcommand("songtime", help="measure the exact length of MPEG audio tracks and check them for damage")
        command.parser.usage += "\n" \
            "Example: %prog artist:beatles     (measure and store)\n" \
            "         %prog --check            (list the tracks that are not ok)"
        parser = command.parser
        parser.add_option("-c", "--check", action="store_true", default=False,
                          help="list the tracks that are not ok (damaged, no audio, not opened or read); "
                               "exit status 1 damaged, 3 not opened or read, 4 no audio; the library is not changed")
        parser.add_option("-f", "--format", dest="format", default=None,
                          help="with --check, the template of each track's line, as beet ls -f takes it "
                               "(default: the path, the verdict and the kinds of damage)")
        parser.add_option("-j", "--threads", dest="threads", type="int", default=None,
                          help="files checked at a time (default: the configuration's threads, else every core)")
        parser.add_option("-w", "--write", dest="write", action="store_true", default=None,
                          help="also write the measured tracks' tags to their files")
        parser.add_option("-W", "--nowrite", dest="write", action="store_false",
                          help="do not write tags to files (the default unless songtime.write is set)")
        parser.add_option("--repair", action="store_true", default=False,
                          help="repair the damaged files in place, losslessly, and measure them again; "
                               "exit status 1 when damage remains, 3 when a file could not be opened, read or written")
        parser.add_option("--dry-run", dest="dry_run", action="store_true", default=False,
                          help="with --repair, say what would be repaired and change nothing")
        parser.add_option("--backup", action="store_true", default=False,
                          help="with --repair, keep each original beside its repaired file, as FILE~")
        command.func = self.run
        return [command]

    def run(self, lib: Any, opts: Any, args: list[str]) -> None:
        if _SONGTIME_MISSING is not None:
            raise ui.UserError(f"songtime: the songtime module cannot be loaded: {_SONGTIME_MISSING}")
        if opts.check and opts.repair:
            raise ui.UserError("songtime: --check and --repair do not go together")
        if (opts.dry_run or opts.backup) and not opts.repair:
            raise ui.UserError("songtime: --dry-run and --backup go with --repair")
        if opts.format is not None and not opts.check:
            raise ui.UserError("songtime: --format goes with --check")
        threads = self.threads(opts.threads)
        if opts.repair:
            status = self.repair(lib, ui.decargs(args), opts.dry_run, opts.backup, threads,
                                 self.write_wanted(opts.write))
            if status != EXIT_OK:
                raise SystemExit(status)
            return
        items = self.mpeg_items(lib, ui.decargs(args))
        if opts.check:
            status = self.list_not_ok(items, opts.format or CHECK_FORMAT, threads)
            if status != EXIT_OK:
                raise SystemExit(status)
            return
        counts = self.measure(items, threads, self.write_wanted(opts.write), progress=True)
        self._log.info("{} tracks checked: {} damaged, {} changed, {} could not be opened, {} could not be read",
                       len(items), counts.get("damaged", 0), counts.get("changed", 0), counts.get("not-opened", 0),
                       counts.get("not-read", 0))

    def mpeg_items(self, lib: Any, query: list[str]) -> list[Any]:
        """The MPEG audio tracks the query selects; the others are passed over (the library reads MPEG audio only).

        The format is matched by the database, so a track of another format costs nothing.
        """
        selected, sort = library.parse_query_parts(query, library.Item)
        return list(lib.items(dbcore.AndQuery([selected, dbcore.MatchQuery("format", MPEG_FORMAT)]), sort))

    def list_not_ok(self, items: Sequence[Any], template: str, threads: Optional[int]) -> int:
        """Checks the items' files now and prints a line for each that is not ok (the library is left as it is).

        The line's template sees the track's fields with the songtime_* ones
        as this check gives them (for a file not opened: status open-failed,
        nothing found), and $songtime_verdict. Returns the exit status.
        """
        status = EXIT_OK
        for item, check in zip(items, self.check_items(items, threads)):
            verdict = verdict_of(check)
            status = worse_exit_status(status, _EXIT_BY_VERDICT.get(verdict, EXIT_DAMAGED))
            if verdict == "ok":
                continue
            if check.status == "open-failed":
                self._log.warning("{}: could not be opened ({})", displayable_path(item.path), reason(check.errno))
            elif check.status == "read-error":
                self._log.warning("{}: could not be read ({})", displayable_path(item.path), reason(check.errno))
            # Set on this copy of the track only, for the template; nothing is stored.
            item.update(fields_of(check) or {"songtime_damaged": False, "songtime_findings": "",
                                             "songtime_status": "open-failed"})
            item.songtime_verdict = verdict
            ui.print_(format(item, template))
        return status

    # --- repair ---

    def repair(self, lib: Any, query: list[str], dry_run: bool, backup: bool, threads: Optional[int],
               write: bool) -> int:
        """Repairs the files of the MPEG audio tracks the query selects in place, then measures the repaired ones.

        Every selected file goes to songtime.repairs (the library's check
        decides what is damaged, not the stored songtime_damaged, which may be
        old): a clean file is not opened for writing. Each track that had
        something to repair gets a line; the tracks whose files were rewritten
        are measured again, so their length and songtime_* fields describe
        the new files, and their stored mtime is the new file's (so `beet
        update` sees no outside change). Returns the exit status: 0 all
        repaired or clean, 1 damage remains (partial), 3 a file could not be
        opened or read, its repair failed, or its write was refused or failed.
        """
        if not getattr(songtime, "HAS_REPAIR", False):  # a songtime package from before the repair
            raise ui.UserError(
                f"songtime: repair is not available: the loaded songtime library ({songtime.LIBRARY_PATH}) has no "
                f"repair, so nothing was changed; `beet songtime --check` lists the damaged tracks")
        items = self.mpeg_items(lib, query)
        reports = songtime.repairs([syspath(item.path) for item in items], in_place=True, dry_run=dry_run,
                                   backup=True if backup else None, threads=threads)
        status = EXIT_OK
        counts = {"repaired": 0, "nothing-to-repair": 0, "partial": 0, "failed": 0}
        rewritten = []
        for item, report in zip(items, reports):
            path = displayable_path(item.path)
            if report.status == "open-failed":
                counts["failed"] += 1
                status = worse_exit_status(status, EXIT_NOT_READ)
                self._log.warning("{}: could not be opened ({})", path, reason(report.errno))
                continue
            counts[report.outcome if report.outcome in counts else "failed"] += 1
            if report.outcome == "nothing-to-repair":
                continue
            ui.print_(repair_line(path, report, dry_run))
            if report.written in ("refused", "failed"):  # the outcome is then "failed"
                status = worse_exit_status(status, EXIT_NOT_READ)
            elif report.outcome == "partial":
                status = worse_exit_status(status, EXIT_DAMAGED)
            elif report.outcome != "repaired":
                status = worse_exit_status(status, EXIT_NOT_READ)
            if report.written == "written":
                rewritten.append(item)
        if rewritten:
            with lib.transaction():
                for item in rewritten:
                    item.mtime = item.current_mtime()
                    item.store()
            self.measure(rewritten, threads, write, progress=False)
        self._log.info("{} tracks{}: {} repaired, {} nothing to repair, {} not repairable, {} failed",
                       len(items), " (dry run: nothing written)" if dry_run else "", counts["repaired"],
                       counts["nothing-to-repair"], counts["partial"], counts["failed"])
        return status


def repair_line(path: str, report: Any, dry_run: bool) -> str:
    """The line of a track whose repair had something to do: '/m/cut.mp3: repaired: 1 removal (cut-frame)'."""
    removed: list[str] = []
    for finding in report.removals:
        if finding.kind.label not in removed:
            removed.append(finding.kind.label)
    count = len(report.removals)
    line = f"{path}: {report.outcome}"
    if report.outcome == "failed" and report.status != "ok":  # no audio, a read error
        line += f": {report.status}"
    else:
        line += f": {count} removal{'' if count == 1 else 's'}" + (f" ({', '.join(removed)})" if removed else "")
    if report.damage_kinds:
        line += "; still damaged: " + ", ".join(kind.label for kind in report.damage_kinds)
    if report.written in ("refused", "failed"):
        why = report.refusal or report.stage or "write"
        line += f"; not written: {why} ({reason(report.errno)}, errno {report.errno})"
    if dry_run:
        line += " (dry run)"
    return line
