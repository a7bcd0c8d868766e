"""What the table generators share: write the file, or with --check fail when it is out of date."""
import pathlib
import sys


def write_or_check(out: pathlib.Path, text: str) -> int:
    if sys.argv[1:] == ["--check"]:
        if out.read_text() != text:
            print(f"{out} is out of date: run {sys.argv[0]}", file=sys.stderr)
            return 1
        return 0
    out.write_text(text)
    return 0
