#!/bin/sh
# Stand-in for ffmpeg or ffprobe where the real program cannot give the output
# a test needs. Linked into a test folder under the program's name, it appends
# its arguments to "<self>.argv" (one per line, each run closed by a line "--")
# and answers from "<self>.d/<key>/": <key> is the first of its arguments that
# names such a folder, else "default". There, "sleep" holds seconds to wait,
# "stdout" and "stderr" are printed and "exit" holds the exit code (0 when
# missing).
# Tests narrow PATH to steer the lookup; the fake needs its own tools.
PATH=/usr/bin:/bin
self="$0"
for a in "$@"; do printf '%s\n' "$a"; done >> "$self.argv"
printf -- '--\n' >> "$self.argv"
dir="$self.d/default"
for a in "$@"; do
  case "$a" in */*|.|..|'') continue ;; esac
  if [ -d "$self.d/$a" ]; then dir="$self.d/$a"; break; fi
done
if [ -f "$dir/sleep" ]; then sleep "$(cat "$dir/sleep")"; fi
if [ -f "$dir/stdout" ]; then cat "$dir/stdout"; fi
if [ -f "$dir/stderr" ]; then cat "$dir/stderr" >&2; fi
code=0
if [ -f "$dir/exit" ]; then code=$(cat "$dir/exit"); fi
exit "$code"
