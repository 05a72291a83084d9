#!/bin/sh
# The real ffmpeg, followed by bytes that are not UTF-8 on its error output,
# as a warning naming a file in another encoding would give.
/usr/bin/ffmpeg "$@" || exit $?
printf 'warn \377\376 end\n' >&2
