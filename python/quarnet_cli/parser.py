"""The command line of `qn`: its subcommands, their options and help texts.

Only the shape of the command line lives here; what each command does is in
`commands`.
"""

from __future__ import annotations

import argparse
from typing import Optional, Tuple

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
options below. It is exactly the prompt `qn run STEP` sends with the same
options (run mode auto unless --interactive): both follow the context
switches of .qn/config.yaml (qndocs, diff, diff_files, area), and an option
given here wins over the file."""

RUN_DESCRIPTION = """\
Run STEP: assemble its prompt as `qn prompt` does (the same options, the
same configuration) and hand it to the agent named by --model or by the
configuration's agent_model (default claude:opus), in the repository's top
folder. On a terminal the agent's work shows as it happens: its text, one
line per tool it uses, and a closing line with the outcome, cost and
duration. --batch (the default when standard output is not a terminal)
prints what the agent printed once it is done, its standard output and then
its standard error. An interactive run gives the agent this terminal. qn
exits with the agent's exit status; Ctrl-C ends the agent and exits with
status 130."""

CONFIG_DESCRIPTION = """\
Print the settings qn works with in this repository: every key of
.qn/config.yaml with the value in effect and where it comes from (default,
home file, repository file). A file that is not valid YAML, or that holds a
value of the wrong type, makes qn ignore both files and use the defaults;
its path and the reason are shown, and qn exits with status 1."""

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

    prompt = _add_command(commands, "prompt", "print the assembled prompt of a step", PROMPT_DESCRIPTION)
    _add_step(prompt)
    _add_directions(prompt)
    _add_switch(
        prompt, "interactive", False,
        ("--interactive", "prompt for an interactive run (as `qn run --interactive`): no run-mode section"),
        ("--auto", "prompt for a headless run (the default, as `qn run`)"))
    _add_clipboard(prompt)
    _add_context(prompt)
    shown = prompt.add_mutually_exclusive_group()
    shown.add_argument(
        "--count", action="store_true",
        help="print only the prompt's size in tokens: the count `qn tokens` gives for the printed "
        "prompt")
    shown.add_argument(
        "--json", action="store_true",
        help="print JSON: the prompt, its size in tokens (as --count) and each piece of its "
        "material (section, label, path, tokens), for scripts and editors")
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

    run = _add_command(commands, "run", "run a step with its agent", RUN_DESCRIPTION)
    _add_step(run)
    _add_directions(run)
    run.add_argument(
        "--interactive", action="store_true",
        help="run the agent interactively on this terminal instead of headless")
    _add_clipboard(run)
    _add_context(run)
    run.add_argument(
        "--model", metavar="SPEC",
        help="the agent, as backend or backend:variant (claude:opus, codex, gemini:2.5-pro, ...); "
        "default: agent_model of .qn/config.yaml, else claude:opus")
    # Unset (None) unless given: then it depends on the terminal.
    _add_switch(
        run, "live", None,
        ("--live", "show the agent's work as it happens (the default on a terminal)"),
        ("--batch", "print the agent's output when it is done, unchanged (the default when standard "
         "output is not a terminal)"))
    run.add_argument(
        "--dry-run", action="store_true",
        help="print the agent's exact command line with its prompt, as a shell command, and run "
        "nothing")
    _add_repo(run)

    ops.add_parser(commands, _add_repo)
    _add_catalog(commands, "steps", "list the steps with their descriptions and origins",
                 STEPS_DESCRIPTION)
    _add_catalog(commands, "directions", "list the directions with their descriptions and origins",
                 DIRECTIONS_DESCRIPTION)

    completion = _add_command(commands, "completion", "print the shell completion script (bash, zsh)",
                              COMPLETION_DESCRIPTION)
    completion.add_argument("shell", metavar="SHELL", choices=["bash", "zsh"], help="bash or zsh")

    config = _add_command(commands, "config", "print the settings in effect and where each comes from",
                          CONFIG_DESCRIPTION)
    _add_repo(config)
    return parser


def _add_command(commands: "argparse._SubParsersAction[argparse.ArgumentParser]", name: str, help: str,
                 description: str) -> argparse.ArgumentParser:
    """A subcommand whose description is printed as written."""
    return commands.add_parser(name, help=help, description=description,
                               formatter_class=argparse.RawDescriptionHelpFormatter)


def _add_catalog(commands: "argparse._SubParsersAction[argparse.ArgumentParser]", kind: str, help: str,
                 description: str) -> None:
    """`qn steps` or `qn directions`: the listing, and `show NAME`."""
    singular = kind[:-1]
    listing = _add_command(commands, kind, help, description)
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


def _add_context(parser: argparse.ArgumentParser) -> None:
    """The context switches; each one given wins over .qn/config.yaml, and
    one not given (None) follows it."""
    parser.add_argument(
        "--area", metavar="PATH",
        help="the area of work, relative to the repository root; adds the Markdown "
        "documents of the folders above it (default: area of .qn/config.yaml)")
    parser.add_argument(
        "--wave", metavar="NAME",
        help="the current wave; adds its roadmap documents (roadmap/NAME/)")
    _add_switch(
        parser, "docs", None,
        ("--docs", "add the repository documents (scratch/ and the root's Markdown files), "
         "whatever qndocs of .qn/config.yaml says"),
        ("--no-docs", "leave out the repository documents"))
    _add_switch(
        parser, "diff", None,
        ("--diff", "add the branch's changes (the whole diff when it is small, else its --stat "
         "summary), whatever diff and diff_files of .qn/config.yaml say"),
        ("--no-diff", "leave out the branch's changes"))


def _add_switch(parser: argparse.ArgumentParser, dest: str, default: Optional[bool],
                on: Tuple[str, str], off: Tuple[str, str]) -> None:
    """Two options, each with its help, that exclude each other and set dest
    to True (`on`) or False (`off`). The default is set once for the pair,
    since each store_true/store_false action would otherwise bring its own."""
    parser.set_defaults(**{dest: default})
    pair = parser.add_mutually_exclusive_group()
    pair.add_argument(on[0], dest=dest, action="store_true", help=on[1])
    pair.add_argument(off[0], dest=dest, action="store_false", help=off[1])


def _add_repo(parser: argparse.ArgumentParser, default: Optional[str] = None) -> None:
    parser.add_argument(
        "--repo", metavar="DIR", default=default,
        help="a folder of the repository (default: the current folder); qn works on the "
        "top folder of its worktree")
