"""The krolib package of this tree (not an installed one), and the rig the
bindings' tests share (bindings/tests)."""

import sys
from pathlib import Path

BINDINGS = Path(__file__).resolve().parents[2]
REPOSITORY = BINDINGS.parent
sys.path.insert(0, str(BINDINGS / "python"))
sys.path.insert(0, str(BINDINGS / "tests"))
