"""`qn completion bash|zsh`: the shell completion script, made from the
command line's own description (the parser of parser.py, which hands itself
to every command as `command_line`), so that every command and option is
completed as it is defined. Step and direction names come from
`qn steps --names` and `qn directions --names` as they are completed, so
they are the repository's own; branch names (abandon --branch, rebase's
ONTO) come from git. zsh runs the same completion function
through its bash compatibility layer."""

from __future__ import annotations

import argparse
from typing import Dict, List, NamedTuple

from quarnet_cli.options import add_command

COMPLETION_DESCRIPTION = """\
Print the shell completion script of qn for SHELL. Load it from your shell's
start-up file:

  bash (~/.bashrc):  eval "$(qn completion bash)"
  zsh (~/.zshrc):    eval "$(qn completion zsh)"  (after compinit)

It completes commands, options, step names, direction names and branch
names.

examples:
  eval "$(qn completion bash)"
  qn completion zsh > ~/.qn-completion.zsh"""


# What the value of an option or a positional argument is, by its name.
KINDS = {"step": "step", "directions": "direction", "repo": "dir", "directory": "dir", "area": "dir",
         "output": "file", "files": "file", "branch": "branch", "onto": "ref"}
# `show NAME` means a step or a direction by the command it belongs to.
NAMES = {"steps show": "step", "directions show": "direction"}


class Command(NamedTuple):
    subcommands: List[str]
    options: List[str]
    values: Dict[str, str]  # option string -> kind of its value
    positionals: List[str]  # kinds in order; "kind*" takes any number


def commands(parser: argparse.ArgumentParser, path: str = "") -> Dict[str, Command]:
    """Every command path ("" for qn itself, "prompt", "steps show", ...)
    with what can follow it."""
    found: Dict[str, Command] = {}
    command = Command([], [], {}, [])
    found[path] = command
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            for name, sub in action.choices.items():
                command.subcommands.append(name)
                found.update(commands(sub, f"{path} {name}".strip()))
        elif action.option_strings:
            command.options.extend(action.option_strings)
            if action.nargs != 0:
                for option in action.option_strings:
                    command.values[option] = kind_of(action, path)
        else:
            kind = kind_of(action, path)
            command.positionals.append(kind + "*" if action.nargs in ("*", "+") else kind)
    return found


def kind_of(action: argparse.Action, path: str) -> str:
    if action.choices:
        return "choice:" + ",".join(action.choices)
    if action.dest == "name":
        return NAMES.get(path, "none")
    return KINDS.get(action.dest, "none")


def add_parser(subcommands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    completion = add_command(subcommands, "completion", "print the shell completion script (bash, zsh)",
                             COMPLETION_DESCRIPTION)
    completion.add_argument("shell", metavar="SHELL", choices=["bash", "zsh"], help="bash or zsh")
    completion.set_defaults(handler=run)


def bash_script(command_line: argparse.ArgumentParser) -> str:
    cases = []
    for path, c in commands(command_line).items():
        values = " ".join(f"{option}={kind}" for option, kind in c.values.items())
        cases.append(
            f"    '{path}') _qn_subs='{' '.join(c.subcommands)}' _qn_opts='{' '.join(c.options)}'"
            f" _qn_vals='{values}' _qn_pos='{' '.join(c.positionals)}' ;;")
    return SCRIPT.replace("@CASES@", "\n".join(cases))


SCRIPT = r"""_qn_spec() {
  case "$1" in
@CASES@
  esac
}

# Sets _qn_value to the kind of value option $1 takes; fails for a flag.
_qn_value_of() {
  local entry
  for entry in $_qn_vals; do
    if [[ "${entry%%=*}" == "$1" ]]; then
      _qn_value="${entry#*=}"
      return 0
    fi
  done
  return 1
}

# The step or direction names of the repository named so far ($1: steps or
# directions).
_qn_names() {
  if [[ -n "$_qn_repo" ]]; then
    qn "$1" --names --repo "$_qn_repo" 2>/dev/null
  else
    qn "$1" --names 2>/dev/null
  fi
}

# The repository's local branches, with its remote-tracking ones too for
# "ref" ($1), asked of git in the repository named so far.
_qn_branches() {
  local -a where=()
  [[ -n "$_qn_repo" ]] && where=(-C "$_qn_repo")
  if [[ "$1" == ref ]]; then
    git "${where[@]}" for-each-ref --format='%(refname:short)' refs/heads refs/remotes 2>/dev/null
  else
    git "${where[@]}" for-each-ref --format='%(refname:short)' refs/heads 2>/dev/null
  fi
}

# Completes $2 as a value of kind $1.
_qn_complete_kind() {
  local IFS=$'\n'
  case "$1" in
    step) COMPREPLY=($(compgen -W "$(_qn_names steps)" -- "$2")) ;;
    direction) COMPREPLY=($(compgen -W "$(_qn_names directions)" -- "$2")) ;;
    branch | ref) COMPREPLY=($(compgen -W "$(_qn_branches "$1")" -- "$2")) ;;
    dir) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$2")) ;;
    file) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$2")) ;;
    choice:*) IFS=$',\n'; COMPREPLY=($(compgen -W "${1#choice:}" -- "$2")) ;;
    *) COMPREPLY=() ;;
  esac
}

_qn() {
  # Not `path`: zsh ties that name to PATH.
  local cur="${COMP_WORDS[COMP_CWORD]}" command='' npos=0 i word kind
  local _qn_subs _qn_opts _qn_vals _qn_pos _qn_value _qn_repo=''
  COMPREPLY=()
  _qn_spec ''
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [[ "$word" == -* ]]; then
      if _qn_value_of "$word"; then
        if ((i + 1 == COMP_CWORD)); then
          _qn_complete_kind "$_qn_value" "$cur"
          return 0
        fi
        i=$((i + 1))
        if [[ "$word" == --repo || "$word" == -C ]]; then _qn_repo="${COMP_WORDS[i]}"; fi
      fi
    elif ((npos == 0)) && [[ " $_qn_subs " == *" $word "* ]]; then
      command="${command:+$command }$word"
      _qn_spec "$command"
    else
      npos=$((npos + 1))
    fi
  done
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$_qn_opts" -- "$cur"))
  elif ((npos == 0)) && [[ -n "$_qn_subs" ]]; then
    COMPREPLY=($(compgen -W "$_qn_subs" -- "$cur"))
  else
    kind=''
    local -a kinds=($_qn_pos)
    if ((npos < ${#kinds[@]})); then
      kind="${kinds[npos]}"
    elif ((${#kinds[@]} > 0)) && [[ "${kinds[${#kinds[@]} - 1]}" == *'*' ]]; then
      kind="${kinds[${#kinds[@]} - 1]}"
    fi
    _qn_complete_kind "${kind%'*'}" "$cur"
  fi
  return 0
}
complete -F _qn qn
"""

HEADERS = {
    "bash": "# qn completion for bash. Load it with: eval \"$(qn completion bash)\"\n",
    "zsh": "# qn completion for zsh. Load it after compinit with: eval \"$(qn completion zsh)\"\n"
           "autoload -U +X bashcompinit && bashcompinit\n",
}


def run(args: argparse.Namespace) -> int:
    print(HEADERS[args.shell] + bash_script(args.command_line), end="")
    return 0
