#!/bin/sh
# Stand-in for ffmpeg or ffprobe where the real program cannot give the output
# a test needs. Linked into a test folder under the program's name, it appends
# its arguments to "<self>.argv" (one per line, each run closed by a line "--";
# one write, so runs at the same time don't mix), its pid to "<self>.pids", and
# answers from "<self>.d/<key>/": <key> is the first of its arguments that
# names such a folder, else "default". There, "together" holds how many runs
# of this fake must have started before this one goes on (waited for 3 s at
# most, then it fails with "alone"), "sleep" holds seconds to wait (in a child
# process, as a real program's helper would), "stdout" and "stderr" are
# printed and "exit" holds the exit code (0 when missing).
# Tests narrow PATH to steer the lookup; the fake needs its own tools.
PATH=/usr/bin:/bin
self="$0"
record=''
for a in "$@"; do record="$record$a
"; done
printf '%s--\n' "$record" >> "$self.argv"
printf '%s\n' "$$" >> "$self.pids"
dir="$self.d/default"
for a in "$@"; do
  case "$a" in */*|.|..|'') continue ;; esac
  if [ -d "$self.d/$a" ]; then dir="$self.d/$a"; break; fi
done
if [ -f "$dir/together" ]; then
  want=$(cat "$dir/together") tries=0
  while [ "$(wc -l < "$self.pids")" -lt "$want" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 60 ]; then echo alone >&2; exit 1; fi
    sleep 0.05
  done
fi
if [ -f "$dir/sleep" ]; then sleep "$(cat "$dir/sleep")"; fi
if [ -f "$dir/stdout" ]; then cat "$dir/stdout"; fi
if [ -f "$dir/stderr" ]; then cat "$dir/stderr" >&2; fi
code=0
if [ -f "$dir/exit" ]; then code=$(cat "$dir/exit"); fi
exit "$code"
