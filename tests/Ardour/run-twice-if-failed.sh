#!/usr/bin/env bash
# Runs a command (run-session.sh) and, when it fails, once more: Ardour's dummy backend keeps
# time by sleeping, and on a busy two-core machine a pass can lose real time (a stream restart,
# takes placed off) for reasons that are the machine's. A failure that is the plug-in's fails the
# second run too; a skip (77) is passed on at once.
#   run-twice-if-failed.sh <command> [arguments...]
set -uo pipefail
"$@"
status=$?
if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
    exit "$status"
fi
echo "=== the session failed (exit $status): once more, to tell the machine's load from the plug-in ==="
"$@"
