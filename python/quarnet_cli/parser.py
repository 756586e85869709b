"""The command line of `qn`: the top-level parser, with each command's own
subcommand added by the module that runs it, in the order `qn --help`
lists them. Each subcommand sets `handler`, the function that runs it; the
parser itself is `command_line`, for the command that describes qn."""

from __future__ import annotations

import argparse

from quarnet_cli import __version__, catalog, completion, config_view, ops, stack, step_run, summaries, tokens
from quarnet_cli.options import with_examples

DESCRIPTION = """\
Run AI coding agents over a git repository in small, chained steps.
A step (design, implement, review, ...) is a task text; directions (craft,
ceo, ...) are perspectives. qn assembles them with the repository's context
into one prompt and hands it to an agent.

examples:
  qn prompt implement | less          # the prompt a step gives its agent
  qn run review                       # run it with the agent
  qn ops commit --dry-run             # what a workflow would do"""

COMMANDS = [step_run.add_prompt_parser, tokens.add_parser, step_run.add_run_parser, ops.add_parser,
            stack.add_status_parser, catalog.add_parsers, summaries.add_parser, completion.add_parser,
            config_view.add_parser]


def build_parser() -> argparse.ArgumentParser:
    description, examples = with_examples(DESCRIPTION)
    parser = argparse.ArgumentParser(
        prog="qn",
        description=description,
        epilog=f"Run 'qn COMMAND --help' for the options of a command.\n\n{examples}",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"qn {__version__}")
    parser.add_argument("-C", dest="directory", metavar="DIR",
                        help="run as if qn were started in DIR (before any --repo, which is then taken from "
                        "there)")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", title="commands")
    commands.required = True
    for add in COMMANDS:
        add(commands)
    parser.set_defaults(command_line=parser)
    return parser
