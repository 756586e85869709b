"""The repository qn works on: the top folder of the worktree around the
current folder or --repo, found as git finds it."""

from __future__ import annotations

import os
from typing import Optional

from quarnet_cli import _native
from quarnet_cli.report import CommandError


def repo_root(given: Optional[str]) -> str:
    """The top folder of the worktree holding --repo, else the current
    folder, from any subfolder and in a linked worktree alike. Outside a
    worktree qn stops: an agent acts on a repository, never on a plain
    folder."""
    path = given if given is not None else os.getcwd()
    if not os.path.isdir(path):
        raise CommandError(f"not a directory: {path}")
    top = _native.worktree_top_level(os.path.abspath(path))
    if top is None:
        hint = "" if given is not None else " (run qn inside one, or name one with --repo DIR)"
        raise CommandError(f"not a git repository: {path}{hint}")
    return top
