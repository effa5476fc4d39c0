#!/bin/sh
# The shipped service unit stays hardened: systemd's own score, at most 2.0, and no setting
# systemd refuses.
unit=$1
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "SKIPPED: systemd-analyze is not installed (package systemd); the unit was not scored"
    exit 77
fi
report=$(systemd-analyze security --offline=yes "$unit" 2>&1) || {
    echo "$report"
    echo "FAILED: systemd-analyze could not score $unit"
    exit 1
}
if echo "$report" | grep -q -e "bad unit file setting" -e "ignoring" -e "fatal error"; then
    echo "$report"
    echo "FAILED: systemd does not accept every setting of $unit"
    exit 1
fi
score=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if [ -z "$score" ]; then
    echo "$report"
    echo "FAILED: no exposure level in the report"
    exit 1
fi
echo "exposure $score (at most 2.0)"
awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || {
    echo "$report"
    echo "FAILED: exposure $score is above 2.0"
    exit 1
}
