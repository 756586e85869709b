"""`qn prompt` and `qn run`: the prompt and the agent run of a step, from one
plan made by the engine (settings, prompt, exact command line), with the
warnings it calls for, and the ways of showing or running it."""

from __future__ import annotations

import argparse
import difflib
import shlex
import sys
from typing import List, Optional, Tuple

from quarnet_cli import _native, config_view, output, publish, style, summaries
from quarnet_cli.options import add_command, add_repo
from quarnet_cli.report import CommandError, note, say, warn
from quarnet_cli.repository import repo_root

STEP_HELP = """\
name of the step: a file STEP.md in .qn/steps or .claude/commands of the
repository or of your home folder, else a built-in step (design, implement,
review, ...)"""

PROMPT_DESCRIPTION = """\
Print the prompt that STEP gives its agent, assembled from the repository:
the step and its directions, the working documents (scratch/ and the root's
Markdown files), the branch's changes against the default branch, and the
options below. It is exactly the prompt `qn run STEP` sends with the same
options: both follow every key of .qn/config.yaml that shapes a prompt
(qndocs, diff, diff_files, area, direction, context, exclude,
include_quarnet_doc, summaries, budgets, skill_sources, interactive), and an
option given here wins over the file. A prompt larger than its model takes
in is named with its largest sections (qn run refuses to start it).

examples:
  qn prompt implement                 # the prompt of the implement step
  qn prompt review -d craft --count   # its size in tokens, with the craft direction
  qn prompt design --json | jq .total # the prompt and its sections as JSON"""

RUN_DESCRIPTION = """\
Run STEP: assemble its prompt as `qn prompt` does (the same options, the
same configuration) and hand it to the agent named by --model, else by the
step's front matter `model`, else by the configuration's agent_model
(default claude:opus), in the repository's top folder. Summaries of the
configuration that are out of date are written first. A step that
`interactive` of the configuration lists, or whose front matter says
`interactive: true`, runs interactively unless --auto. On a terminal the agent's work shows as it happens: its text, one
line per tool it uses, and a closing line with the outcome, cost and
duration. --batch (the default when standard output is not a terminal)
prints what the agent printed once it is done, its standard output and then
its standard error. An interactive run gives the agent this terminal. qn
exits with the agent's exit status; Ctrl-C ends the agent and exits with
status 130.

With push (or pr) in .qn/config.yaml, a run whose agent exits 0 is followed
by the commit workflow (qn ops commit): what the agent left is linted and
committed with an agent-written message "qn STEP: TITLE", and the branch is
pushed, also when there was nothing to commit; with pr, its pull request is
then opened or refreshed (qn ops pr). A failed run publishes nothing; on the
default branch nothing is pushed.

examples:
  qn run implement                    # live on a terminal
  qn run review --model codex --batch # another agent; its output once done
  qn run design --dry-run             # the command line it would run"""


def add_prompt_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    prompt = add_command(commands, "prompt", "print the assembled prompt of a step", PROMPT_DESCRIPTION)
    _add_step(prompt)
    _add_directions(prompt)
    _add_switch(
        prompt, "interactive", None,
        ("--interactive", "prompt for an interactive run (as `qn run --interactive`): no run-mode section"),
        ("--auto", "prompt for a headless run (as `qn run --auto`; the default unless the step runs "
         "interactively by default)"))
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
    prompt.add_argument(
        "-o", "--output", metavar="FILE",
        help="write to FILE instead of standard output")
    prompt.add_argument(
        "--copy", action="store_true",
        help="put it on the clipboard instead of standard output (pbcopy, wl-copy, xclip or xsel)")
    add_repo(prompt)
    prompt.set_defaults(handler=show_prompt)


def add_run_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    run_parser = add_command(commands, "run", "run a step with its agent", RUN_DESCRIPTION)
    _add_step(run_parser)
    _add_directions(run_parser)
    _add_switch(
        run_parser, "interactive", None,
        ("--interactive", "run the agent interactively on this terminal instead of headless"),
        ("--auto", "run the agent headless, also a step that runs interactively by default "
         "(interactive of .qn/config.yaml, or its front matter)"))
    _add_clipboard(run_parser)
    _add_context(run_parser)
    run_parser.add_argument(
        "--model", metavar="SPEC", type=_model_spec,
        help="the agent, as backend or backend:variant (claude:opus, codex, gemini:2.5-pro, ...); "
        "default: the step's front matter model, else agent_model of .qn/config.yaml, else "
        "claude:opus")
    # Unset (None) unless given: then it depends on the terminal.
    _add_switch(
        run_parser, "live", None,
        ("--live", "show the agent's work as it happens (the default on a terminal)"),
        ("--batch", "print the agent's output when it is done, unchanged (the default when standard "
         "output is not a terminal)"))
    run_parser.add_argument(
        "--dry-run", action="store_true",
        help="print the agent's exact command line with its prompt, as a shell command, and run "
        "nothing")
    publish.add_arguments(run_parser)
    add_repo(run_parser)
    run_parser.set_defaults(handler=run)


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
    parser.add_argument(
        "-f", "--file", dest="files", action="append", metavar="PATH",
        help="add a file to the prompt, after those of context in .qn/config.yaml: a file, a folder "
        "(the files git tracks in it) or a glob such as 'src/**/*.py'; repeat for several")
    parser.add_argument(
        "--worktree-diff", action="store_true",
        help="add the uncommitted changes of the work tree (staged and unstaged, against the last "
        "commit)")


def _add_switch(parser: argparse.ArgumentParser, dest: str, default: Optional[bool],
                on: Tuple[str, str], off: Tuple[str, str]) -> None:
    """Two options, each with its help, that exclude each other and set dest
    to True (`on`) or False (`off`). The default is set once for the pair,
    since each store_true/store_false action would otherwise bring its own."""
    parser.set_defaults(**{dest: default})
    pair = parser.add_mutually_exclusive_group()
    pair.add_argument(on[0], dest=dest, action="store_true", help=on[1])
    pair.add_argument(off[0], dest=dest, action="store_false", help=off[1])


def show_prompt(args: argparse.Namespace) -> int:
    """`qn prompt`: the prompt `qn run` would send with the same options."""
    planned = plan(args)
    tell(planned, args, running=False)
    if args.count:
        output.emit(args, str(planned.prompt_tokens))
    else:
        output.emit_prompt(args, args.step if args.json else None, planned)
    return 0


def plan(args: argparse.Namespace, *, live: bool = False, colour: bool = False) -> _native.StepPlan:
    """The engine's plan for the step the options name; the configuration
    applies where no option overrides it."""
    root = repo_root(args.repo)
    return _native.plan_step(
        root,
        args.step,
        directions=args.directions,
        auto=None if args.interactive is None else not args.interactive,
        clipboard=args.clipboard,
        model=getattr(args, "model", None),
        docs=args.docs,
        diff=args.diff,
        area=args.area,
        wave=args.wave,
        # Live: the agent's event stream, rendered (with colours or not).
        stream=live,
        render=colour if live else None,
        files=args.files,
        worktree_diff=args.worktree_diff,
    )


def _model_spec(spec: str) -> str:
    """--model as given, when its backend is one qn knows: a mistyped one
    is a mistake on the command line, not an agent to run in its place."""
    backend = spec.split(":", 1)[0]
    known = _native.known_backends()
    if backend in known:
        return spec
    close = difflib.get_close_matches(backend, known, n=1)
    hint = f" (did you mean {close[0]}?)" if close else ""
    *others, last = known
    raise argparse.ArgumentTypeError(f"unknown backend '{backend}'{hint}; the backends are {', '.join(others)} "
                                     f"and {last}")


def tell(planned: _native.StepPlan, args: argparse.Namespace, *, running: bool) -> None:
    """Says on standard error what the plan leaves out or changes: warnings,
    then notes. A prompt too large for its model is a warning for `qn
    prompt`; a run refuses it (see run_agent). A repository file's yolo,
    which is ignored, matters to a run only."""
    for text in warnings(planned, args):
        warn(text)
    if planned.repository_yolo_ignored and running:
        warn(config_view.YOLO_IGNORED)
    if planned.too_large is not None and not running:
        warn(planned.too_large)
    for text in notes(planned):
        note(text)


def warnings(planned: _native.StepPlan, args: argparse.Namespace) -> List[str]:
    """One line for each thing that silently changes what the agent gets."""
    out = list(planned.config_problems)
    if not planned.backend_known:
        source = {"--model": "--model", "step": f"model of step {args.step}:"}.get(
            planned.model_source, "agent_model")
        *others, last = _native.known_backends()
        out.append(f"unknown agent backend '{planned.backend}' ({source} {planned.model}) is not "
                   f"{', '.join(others)} or {last}; {planned.command[0]} runs in its place")
    if args.clipboard and not planned.clipboard_reader:
        out.append("--clipboard: no clipboard reader program found on PATH; the prompt has no "
                   "clipboard text")
    if planned.wave is not None and not planned.wave_folder_exists:
        out.append(f"--wave {planned.wave}: there is no folder roadmap/{planned.wave}; the prompt "
                   "has no roadmap documents for it")
    if planned.area is not None and not planned.area_exists:
        source = "--area" if args.area is not None else "area of .qn/config.yaml:"
        out.append(f"{source} {planned.area} does not exist in the repository; the prompt has no "
                   "area documents")
    for left_out in planned.context_left_out:
        out.append(f"context {left_out}; the prompt does not have it")
    for left_out in planned.files_left_out:
        out.append(f"--file {left_out}; the prompt does not have it")
    for path in planned.stale_summaries:
        out.append(f"the summary of {path} is out of date, so the prompt leaves it out; `qn summaries "
                   "refresh` (or qn run) writes it")
    for path in planned.empty_summaries:
        out.append(f"summaries: {path} stands for no file, so there is nothing to summarise")
    for omitted in planned.omitted:
        out.append(omitted)
    return out


def notes(planned: _native.StepPlan) -> List[str]:
    """What the prompt leaves out of the work in progress."""
    out = []
    if planned.changes_left_out:
        out.append(f"the prompt leaves out uncommitted changes to {_files(planned.changes_left_out)} "
                   "(--worktree-diff adds them)")
    if planned.untracked_left_out:
        out.append(f"the uncommitted changes leave out {_files(planned.untracked_left_out, 'untracked ')} "
                   "(git add them, or name them with --file)")
    return out


def _files(count: int, kind: str = "") -> str:
    return f"{count} {kind}file" + ("" if count == 1 else "s")


def shell_command(planned: _native.StepPlan) -> str:
    """The plan's command line as a shell command that starts exactly it,
    in its folder, with the prompt written out whole: as the last argument,
    or piped to the agent's standard input when one argument cannot carry
    it."""
    words = " ".join(shlex.quote(word) for word in planned.command)
    line = f"cd {shlex.quote(planned.cwd)} && "
    if planned.prompt_on_stdin:
        return line + _printing(planned.prompt) + " | " + words + "\n"
    if not planned.prompt:
        return line + words + "\n"
    # The prompt is the last word.
    words = " ".join(shlex.quote(word) for word in planned.command[:-1])
    return line + words + " " + _word(planned.prompt) + "\n"


def _word(text: str) -> str:
    """A shell word whose value is `text`: a here-document keeps it readable
    as it is; a text ending in a line feed, which a command substitution
    would drop, is quoted instead."""
    if text.endswith("\n"):
        return shlex.quote(text)
    end = "QN_PROMPT"
    lines = text.split("\n")
    while end in lines:
        end += "_"
    return f'"$(cat <<\'{end}\'\n{text}\n{end}\n)"'


def _printing(text: str) -> str:
    """A command that prints `text` exactly, a NUL included (as an escape of
    printf's format, since no shell word can hold one)."""
    if "\0" in text:
        escaped = text.replace("\\", "\\\\").replace("%", "%%").replace("\0", "\\000")
        return "printf " + shlex.quote(escaped)
    return "printf '%s' " + _word(text)


def run(args: argparse.Namespace) -> int:
    """`qn run`: the agent's exit status, as qn's own, after what push and
    pr of the configuration ask for its work."""
    code = run_agent(args)
    if not args.dry_run:
        publish.after_run(repo_root(args.repo), args.step, code, args)
    return exit_status(code)


def exit_status(code: int) -> int:
    """The agent's exit status as qn's own. A value the system cannot pass on
    as an exit status (outside 0..255) would be cut to its low byte and might
    read as success, so it becomes 1."""
    return code if 0 <= code <= 255 else 1


def run_agent(args: argparse.Namespace) -> int:
    """Runs the step's agent (or, with --dry-run, prints its command line);
    the agent's exit status."""
    live = _live_output(args)
    colour = live and style.use_colour(sys.stdout)
    planned = plan(args, live=live, colour=colour)
    if planned.stale_summaries and not args.dry_run:
        # Write what changed, then plan again with the new summaries.
        for path in planned.stale_summaries:
            summaries.refresh(planned.cwd, path)
        planned = plan(args, live=live, colour=colour)
    tell(planned, args, running=True)
    if planned.too_large is not None:
        raise CommandError(planned.too_large + "; nothing was started")
    if args.dry_run:
        if planned.start_error is not None:
            # What the run would fail with.
            raise CommandError(planned.start_error)
        if not planned.program_found:
            warn(f"{planned.command[0]}: not found on PATH")
        sys.stdout.write(shell_command(planned))
        return 0
    if not planned.program_found:
        raise CommandError(f"{planned.command[0]}: not found on PATH")
    sys.stdout.flush()
    sys.stderr.flush()
    result = planned.run()
    if live and result.failed and result.spent:
        # The live view's "failed" line says nothing of what the run spent.
        say(f"the run failed after spending {result.spent}")
    if not live:
        # A batch run captured the agent's output; an interactive or live one
        # has already shown it on this terminal.
        sys.stdout.write(result.stdout)
        sys.stdout.flush()
        sys.stderr.write(result.stderr)
        sys.stderr.flush()
    return result.exit_code


def _live_output(args: argparse.Namespace) -> bool:
    """Whether a headless run shows the agent's work as it happens (an
    interactive run has the terminal anyway)."""
    if args.interactive:
        return False
    if args.live is not None:
        return bool(args.live)
    return sys.stdout.isatty()
