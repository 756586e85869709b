# quarnet_cli._native: the engine functions the qn command needs beyond the
# public quarnet module. Its result classes are read-only records made only
# by the module.

from typing import final

_Names = list[str] | tuple[str, ...] | None

# ---- steps and directions ----

@final
class CatalogEntry:
    @property
    def name(self) -> str: ...
    @property
    def place(self) -> str: ...  # "repository", "home" or "built-in"
    @property
    def path(self) -> str: ...  # the file, or "builtin:" + name
    @property
    def description(self) -> str: ...
    @property
    def overrides_builtin(self) -> bool: ...
    @property
    def problem(self) -> str | None: ...

@final
class ResolvedText:
    @property
    def name(self) -> str: ...
    @property
    def place(self) -> str: ...
    @property
    def path(self) -> str: ...
    @property
    def text(self) -> str: ...

def list_steps(repo_root: str) -> list[CatalogEntry]: ...
def list_directions(repo_root: str) -> list[CatalogEntry]: ...
def step_text(repo_root: str, name: str) -> ResolvedText: ...
def direction_text(repo_root: str, name: str) -> ResolvedText: ...

# ---- token counts of files and folders ----

@final
class TokenCount:
    @property
    def argument(self) -> int: ...
    @property
    def path(self) -> str: ...
    @property
    def tokens(self) -> int: ...
    @property
    def folder(self) -> bool: ...
    @property
    def binary(self) -> bool: ...
    @property
    def error(self) -> str | None: ...

def count_paths(paths: _Names) -> list[TokenCount]: ...

# ---- prompt output ----

@final
class PromptSection:
    @property
    def section(self) -> str: ...
    @property
    def label(self) -> str: ...
    @property
    def path(self) -> str | None: ...
    @property
    def tokens(self) -> int: ...

@final
class PromptBreakdown:
    @property
    def prompt(self) -> str: ...
    @property
    def total(self) -> int: ...
    @property
    def sections(self) -> list[PromptSection]: ...

def prompt_breakdown(
    repo_root: str,
    step: str | None = None,
    directions: _Names = None,
    run_mode: str | None = None,
    qndocs: bool = True,
    diff_files: bool = True,
    diff: bool = False,
    clipboard: bool = False,
    area: str | None = None,
    wave: str | None = None,
) -> PromptBreakdown: ...
def copy_to_clipboard(text: str) -> str: ...
