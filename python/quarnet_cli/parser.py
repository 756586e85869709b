"""The command line of `qn`: its subcommands, their options and help texts.

Only the shape of the command line lives here; what each command does is in
`commands`.
"""

from __future__ import annotations

import argparse
from typing import Optional

from quarnet_cli import __version__, ops

DESCRIPTION = """\
Run AI coding agents over a git repository in small, chained steps.
A step (design, implement, review, ...) is a task text; directions (craft,
ceo, ...) are perspectives. qn assembles them with the repository's context
into one prompt and hands it to an agent."""

STEP_HELP = """\
name of the step: a file STEP.md in .qn/steps or .claude/commands of the
repository or of your home folder, else a built-in step (design, implement,
review, ...)"""

PROMPT_DESCRIPTION = """\
Print the prompt that STEP gives its agent, assembled from the repository:
the step and its directions, the working documents (scratch/ and the root's
Markdown files), the branch's changes against the default branch, and the
options below. By default the prompt is the one `qn run STEP` sends (run mode
auto). The context switches of .qn/config.yaml (qndocs, diff, diff_files,
area) are not read here; the options below set them."""

RUN_DESCRIPTION = """\
Run STEP: assemble its prompt as `qn prompt` does, with the context switches
of .qn/config.yaml, and hand it to the agent named by --model or by the
configuration's agent_model (default claude:opus). A batch run prints what the
agent printed, its standard output and then its standard error; an
interactive run gives the agent this terminal. qn exits with the agent's exit
status."""

TOKENS_DESCRIPTION = """\
Count the tokens of each FILE (or of standard input when there is no FILE or
FILE is -), one line each and a total line when there are several, like wc.
A FOLDER counts the files git tracks under it, read and counted on every
core: one line with their total (with --all, one line per file first).
Binary files under a folder are skipped with a note on standard error;
links and submodules are passed over. Empty input counts 0."""

STEPS_DESCRIPTION = """\
List every step this repository can use, with its one-line description and
where it comes from: the repository (.qn/steps, .claude/commands), your home
folder (the same two folders) or the built-in steps. A file that hides a
built-in step of the same name is marked. 'qn steps show NAME' prints the
text that NAME resolves to."""

DIRECTIONS_DESCRIPTION = """\
List every direction this repository can use, with its one-line description
and where it comes from: the repository (.qn/directions) or the built-in
directions. A file that hides a built-in direction is marked.
'qn directions show NAME' prints the text that NAME resolves to."""

COMPLETION_DESCRIPTION = """\
Print the shell completion script of qn for SHELL. Load it from your shell's
start-up file:

  bash (~/.bashrc):  eval "$(qn completion bash)"
  zsh (~/.zshrc):    eval "$(qn completion zsh)"  (after compinit)

It completes commands, options, step names and direction names."""


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="qn",
        description=DESCRIPTION,
        epilog="Run 'qn COMMAND --help' for the options of a command.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"qn {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", title="commands")
    commands.required = True

    prompt = commands.add_parser(
        "prompt",
        help="print the assembled prompt of a step",
        description=PROMPT_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    _add_step(prompt)
    _add_directions(prompt)
    prompt.add_argument(
        "--area", metavar="PATH",
        help="the area of work, relative to the repository root; adds the Markdown "
        "documents of the folders above it")
    prompt.add_argument(
        "--wave", metavar="NAME",
        help="the current wave; adds its roadmap documents (roadmap/NAME/)")
    # Both switches write one value; its default is set once here, since each
    # store_true/store_false action would otherwise bring its own.
    prompt.set_defaults(interactive=False)
    mode = prompt.add_mutually_exclusive_group()
    mode.add_argument(
        "--auto", dest="interactive", action="store_false",
        help="prompt for a headless run (the default, as `qn run`)")
    mode.add_argument(
        "--interactive", dest="interactive", action="store_true",
        help="prompt for an interactive run (as `qn run --interactive`): no run-mode section")
    _add_clipboard(prompt)
    prompt.add_argument(
        "--no-docs", dest="docs", action="store_false",
        help="leave out the repository documents (scratch/ and the root's Markdown files)")
    diff = prompt.add_mutually_exclusive_group()
    diff.add_argument(
        "--no-diff", dest="diff", action="store_const", const="none", default="files",
        help="leave out the branch's changes")
    diff.add_argument(
        "--full-diff", dest="diff", action="store_const", const="full",
        help="ask for the branch diff as the configuration key diff: true does; the diff is "
        "still shown whole or as its --stat summary depending on its size")
    shown = prompt.add_mutually_exclusive_group()
    shown.add_argument(
        "--count", action="store_true",
        help="print only the prompt's token count (of its material, not of the headers)")
    shown.add_argument(
        "--json", action="store_true",
        help="print JSON: the prompt, each piece of its material (section, label, path, tokens) "
        "and the total, for scripts and editors")
    _add_output(prompt)
    _add_repo(prompt)

    tokens = commands.add_parser(
        "tokens",
        help="count the tokens of files or standard input",
        description=TOKENS_DESCRIPTION,
    )
    tokens.add_argument(
        "files", nargs="*", metavar="FILE",
        help="a file to count, a folder (the files git tracks under it), or - for standard input")
    tokens.add_argument(
        "-a", "--all", action="store_true",
        help="list each file under a folder too, before the folder's total")

    run = commands.add_parser(
        "run",
        help="run a step with its agent",
        description=RUN_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    _add_step(run)
    _add_directions(run)
    run.add_argument(
        "--interactive", action="store_true",
        help="run the agent interactively on this terminal instead of in batch mode")
    _add_clipboard(run)
    run.add_argument(
        "--model", metavar="SPEC",
        help="the agent, as backend or backend:variant (claude:opus, codex, gemini:2.5-pro, ...); "
        "default: agent_model of .qn/config.yaml, else claude:opus")
    _add_repo(run)

    ops.add_parser(commands, _add_repo)
    _add_catalog(commands, "steps", "list the steps with their descriptions and origins",
                 STEPS_DESCRIPTION)
    _add_catalog(commands, "directions", "list the directions with their descriptions and origins",
                 DIRECTIONS_DESCRIPTION)

    completion = commands.add_parser(
        "completion",
        help="print the shell completion script (bash, zsh)",
        description=COMPLETION_DESCRIPTION,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    completion.add_argument("shell", metavar="SHELL", choices=["bash", "zsh"], help="bash or zsh")
    return parser


def _add_catalog(commands: "argparse._SubParsersAction[argparse.ArgumentParser]", kind: str, help: str,
                 description: str) -> None:
    """`qn steps` or `qn directions`: the listing, and `show NAME`."""
    singular = kind[:-1]
    listing = commands.add_parser(
        kind, help=help, description=description,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    listing.add_argument("--names", action="store_true", help=f"print only the {singular} names, one a line")
    _add_repo(listing)
    actions = listing.add_subparsers(dest="action", metavar="ACTION", title="actions")
    show = actions.add_parser(
        "show", help=f"print the text of a {singular}",
        description=f"Print the text that the {singular} NAME resolves to, as it is stored"
        + (" (front matter included)." if kind == "steps" else "."))
    show.add_argument("name", metavar="NAME", help=f"the {singular}'s name")
    # Given before `show` or after it: the value given after wins, and an
    # omitted one leaves the earlier value alone.
    _add_repo(show, default=argparse.SUPPRESS)


def _add_output(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "-o", "--output", metavar="FILE",
        help="write to FILE instead of standard output")
    parser.add_argument(
        "--copy", action="store_true",
        help="put it on the clipboard instead of standard output (pbcopy, wl-copy, xclip or xsel)")


def _add_step(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("step", metavar="STEP", help=STEP_HELP)


def _add_directions(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "-d", "--direction", dest="directions", action="append", metavar="NAME",
        help="add a direction (a file .qn/directions/NAME.md, else a built-in one such as "
        "craft or ceo); repeat for several")


def _add_clipboard(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "-c", "--clipboard", action="store_true",
        help="add the clipboard's text (read with pbpaste)")


def _add_repo(parser: argparse.ArgumentParser, default: Optional[str] = None) -> None:
    parser.add_argument(
        "--repo", metavar="DIR", default=default,
        help="the repository's root folder (default: the current folder)")
