# The `quarnet.ops` submodule: the repository workflows and their result
# classes.

from typing import final

__all__ = [
    "PyPrResult",
    "PyLandResult",
    "PyNextResult",
    "PyRebaseResult",
    "py_abandon_branch",
]

@final
class PyPrResult:
    @property
    def url(self) -> str: ...
    @property
    def created(self) -> bool: ...
    @property
    def updated(self) -> bool: ...

@final
class PyLandResult:
    @property
    def merged(self) -> bool: ...

@final
class PyNextResult:
    @property
    def new_branch(self) -> str: ...

@final
class PyRebaseResult:
    @property
    def success(self) -> bool: ...

def py_abandon_branch(repo: str, branch: str | None = None, force: bool = False) -> None: ...
