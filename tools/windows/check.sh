# Sourced by the checks under wine: check DESCRIPTION COMMAND... runs the command, says "ok:" or
# "FAILED:" with the description on stderr, and counts the failures in $failures.
failures=0
check() { # description command...
    local what=$1
    shift
    if "$@"; then
        printf 'ok: %s\n' "$what" >&2
    else
        printf 'FAILED: %s\n' "$what" >&2
        failures=$((failures + 1))
    fi
}
