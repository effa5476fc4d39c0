#!/bin/sh
# Runs a test program on a virtual X server (Xvfb), so that it meets X11 as a user's desktop
# does. Without Xvfb the test is skipped (exit 77), with the reason.
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "SKIPPED: xvfb-run is not installed (Debian package xvfb); no test on an X server" >&2
    exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"
