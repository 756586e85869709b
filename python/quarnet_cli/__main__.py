"""Runs the `qn` command as `python -m quarnet_cli`."""

import sys

from quarnet_cli.main import main

sys.exit(main())
