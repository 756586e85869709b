"""`qn tokens`: token counts of files, folders and standard input, one line
per argument like wc. Files and folders are read and counted by the engine
on every core; a folder stands for the files git tracks under it (with
--untracked, the untracked ones too; outside a repository, every file)."""

from __future__ import annotations

import argparse
from typing import Dict, List, Tuple

from quarnet_cli import _native
from quarnet_cli.options import add_command
from quarnet_cli.report import note, report

TOKENS_DESCRIPTION = """\
Count the tokens of each FILE (or of standard input when there is no FILE or
FILE is -), one line each and a total line when there are several, like wc.
A FOLDER counts the files git tracks under it, read and counted on every
core: one line with their total (with --all, one line per file first).
Untracked files are counted only with --untracked (a note says how many
were left out); outside a repository every file under the folder counts.
Binary files under a folder are skipped with a note on standard error;
links and submodules are passed over. Empty input counts 0.

--sort lists the lines largest first, and --top N keeps the N largest
(both list a folder's files, as --all does): what fills a prompt.

examples:
  qn tokens README.md src/            # one line each, and a total
  qn tokens --sort --top 10 .         # the ten largest files of the repository
  git diff | qn tokens                # standard input"""


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    tokens = add_command(commands, "tokens", "count the tokens of files or standard input", TOKENS_DESCRIPTION)
    tokens.add_argument(
        "files", nargs="*", metavar="FILE",
        help="a file to count, a folder (the files git tracks under it), or - for standard input")
    tokens.add_argument(
        "-a", "--all", action="store_true",
        help="list each file under a folder too, before the folder's total")
    tokens.add_argument(
        "-u", "--untracked", action="store_true",
        help="under a folder, count the untracked files git does not ignore too")
    tokens.add_argument("--sort", action="store_true", help="list the largest first (implies --all)")
    tokens.add_argument("--top", metavar="N", type=_positive,
                        help="list only the N largest (implies --sort)")
    tokens.set_defaults(handler=run)


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive number: {text}")
    return value


def run(args: argparse.Namespace) -> int:
    names = args.files or ["-"]
    paths = [name for name in names if name != "-"]
    ranked = args.sort or args.top is not None
    each_file = args.all or ranked
    rows: Dict[int, List[_native.TokenCount]] = {}
    # A folder's files have lines of their own only with --all (or when
    # they are binary or unreadable, to be reported).
    for row in _native.count_paths(paths, each_file=each_file, untracked=args.untracked) if paths else []:
        rows.setdefault(row.argument, []).append(row)

    lines: List[Tuple[int, str]] = []
    total = status = 0
    next_path = 0
    for name in names:
        if name == "-":
            try:
                count = _native.count_input()
            except RuntimeError as error:
                report(f"-: {error}")
                status = 1
                continue
            lines.append((count, name))
            total += count
            continue
        counted = rows.get(next_path, [])
        next_path += 1
        # A folder's rows end with its total; a file has its one row.
        folder = bool(counted) and counted[-1].folder
        for row in counted:
            if row.binary:
                report(f"skipped binary file {row.path}")
            elif row.error is not None:
                report(f"{row.path}: {row.error}")
                status = 1
            elif ranked and row.folder:
                # Ranked, a folder's files stand for it; its total joins the total line.
                total += row.tokens
            elif row.folder or not folder or each_file:
                lines.append((row.tokens, row.path))
                total += row.tokens if row.folder or not folder else 0
            if row.folder and row.untracked_left:
                files = "file" if row.untracked_left == 1 else "files"
                note(f"{row.path}: {row.untracked_left} untracked {files} not counted (--untracked counts them)")

    if ranked:
        lines.sort(key=lambda line: -line[0])
        if args.top is not None:
            lines = lines[:args.top]
    if not args.files:
        # Standard input alone: the bare number, as wc prints it.
        if lines:
            print(lines[0][0])
        return status
    width = len(str(total))
    for count, label in lines:
        print(f"{count:>{width}} {label}")
    if len(names) > 1 or ranked:
        print(f"{total:>{width}} total")
    return status
