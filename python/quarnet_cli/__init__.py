"""The `qn` command: a thin command line over the native `quarnet` module.

The version below is the package's only version number; the build reads it
from here for the wheel's metadata.
"""

__version__ = "0.1.0"
