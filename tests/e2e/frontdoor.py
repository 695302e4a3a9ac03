"""The drivers' front door (scripts/*-drive.py): the same for each, and before anything starts.

-h or --help prints the script's comment block (its docstring) and exits with 0; an argument
it does not take, or a variable it needs that its calling script did not set, is one line on
stderr and exit status 2.
"""

import os
import sys

USAGE_ERROR = 2


def usage_error(script, message):
    """Says `message` as the one line of `script` and ends with the usage error's status."""
    print(f"{os.path.basename(script)}: {message} (see --help)", file=sys.stderr)
    sys.exit(USAGE_ERROR)


def front_door(script, doc, arguments, accepted=(), needs=(), run_by=None):
    """The arguments of `script`, once they and the environment are as it takes them: any of
    `accepted` (none when empty), and every variable in `needs` set (`run_by` sets them)."""
    if "-h" in arguments or "--help" in arguments:
        print(doc.strip())
        sys.exit(0)
    for argument in arguments:
        if argument not in accepted:
            if accepted:
                usage_error(script, f"'{argument}' is not one of {', '.join(accepted)}")
            usage_error(script, f"takes no arguments, not '{argument}'")
    missing = [name for name in needs if not os.environ.get(name)]
    if missing:
        usage_error(script, f"{', '.join(missing)} not set; {run_by} runs it")
    return arguments
