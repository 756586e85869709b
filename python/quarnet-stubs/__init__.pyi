# Type stubs of the native `quarnet` module (quarnet.abi3.so).
#
# `engine`, `engine.git` and `ops` are module objects held as attributes; they
# are not importable by dotted name (`import quarnet.engine` fails), so their
# stubs live in private files and appear here only as attributes. Write
# `quarnet.engine.run_step(...)` or `from quarnet import engine`.

from . import _engine as engine, _ops as ops

__all__ = ["engine", "ops"]
