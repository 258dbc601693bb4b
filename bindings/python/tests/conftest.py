"""Where the tests find the project's files: the repository above bindings/."""

import sys
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the krolib package itself, not an installed one
