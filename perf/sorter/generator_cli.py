"""The command line that the text generators share: OUTPUT MEGABYTES [SEED].

Each generator passes its name, its usage line and its writer, write(path, megabytes, seed);
a wrong command line prints the usage on stderr (exit 2), a failed write one line with the
system's reason (exit 1), Ctrl+C exits 130 without a traceback.
"""
import sys


def parse_arguments(argv):
    """(path, megabytes, seed) from the command line, or None when it is wrong."""
    if len(argv) not in (3, 4) or argv[1] == "":
        return None
    try:
        megabytes = int(argv[2], 10)
        seed = int(argv[3], 10) if len(argv) > 3 else 2026
    except ValueError:
        return None
    if megabytes < 1:
        return None
    return argv[1], megabytes, seed


def run(name, usage, write):
    """Runs write on the command line's arguments; the exit code."""
    arguments = parse_arguments(sys.argv)
    if arguments is None:
        print(usage, file=sys.stderr)
        return 2
    path, megabytes, seed = arguments
    try:
        write(path, megabytes, seed)
    except OSError as error:
        print(f"{name}: cannot write {path}: {error.strerror or error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0
