"""The command line of `qn`: its subcommands, their options and help texts.

Only the shape of the command line lives here; what each command does is in
`commands`.
"""

from __future__ import annotations

import argparse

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
FILE is -), one line each and a total line when there are several, like wc."""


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
    prompt.add_argument(
        "--count", action="store_true",
        help="print only the prompt's token count (of its material, not of the headers)")
    _add_repo(prompt)

    tokens = commands.add_parser(
        "tokens",
        help="count the tokens of files or standard input",
        description=TOKENS_DESCRIPTION,
    )
    tokens.add_argument("files", nargs="*", metavar="FILE", help="a file to count (- for standard input)")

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
    return parser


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


def _add_repo(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--repo", metavar="DIR",
        help="the repository's root folder (default: the current folder)")
