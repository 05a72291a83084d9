#!/usr/bin/env bash
# scripts/setup on a machine whose node is too old for the locked page tools
# (Debian 12's own 18): a node that says v18.20.4 and runs nothing else is put
# first on PATH, and after setup the scripts' PATH must give a node that runs
# the page tools. The installed Node stays in .tools/node-test for next time.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/node-env

passed=0 failed=0
check() { # description, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "node-setup: FAILED: $what" >&2; fi
}
finish() { echo "node-setup: $passed passed, $failed failed"; [ "$failed" -eq 0 ]; }

# Which versions count as suitable.
version_is() { # version, yes|no
  if vantrel_node_version_ok "$1"; then [ "$2" = yes ]; else [ "$2" = no ]; fi
}
for c in v18.20.4:no v20.18.3:no v20.19.0:yes v20.20.2:yes v21.7.3:no v22.11.0:no v22.12.0:yes v24.1.0:yes \
  v100.0.0:yes 22.12:no garbage:no :no; do
  check "version ${c%:*} is suitable: ${c##*:}" version_is "${c%:*}" "${c##*:}"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
real_node=$(command -v node) || { echo "node-setup: no node to run npm with" >&2; exit 1; }
real_npm=$(readlink -f "$(command -v npm)") || { echo "node-setup: no npm" >&2; exit 1; }

# The old node; npm stays runnable, the way Debian's npm runs on its node 18.
mkdir -p "$tmp/old"
cat >"$tmp/old/node" <<'EOF'
#!/bin/sh
if [ "$#" -eq 1 ] && [ "$1" = --version ]; then echo v18.20.4; exit 0; fi
echo "node v18.20.4 cannot run this" >&2
exit 1
EOF
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$real_node" "$real_npm" >"$tmp/old/npm"
chmod +x "$tmp/old/node" "$tmp/old/npm"

export VANTREL_NODE_DIR=$root/.tools/node-test
old_path=$tmp/old:$PATH
page_tools_run() {
  (cd ui && node node_modules/vite/bin/vite.js --version && node node_modules/vitest/vitest.mjs --version) >/dev/null 2>&1
}
scripts_path() { (PATH=$old_path && source scripts/node-env && echo "$PATH"); }

check "the old node alone cannot run the page tools" env PATH="$old_path" bash -c "$(declare -f page_tools_run); ! page_tools_run"
env PATH="$old_path" bash scripts/setup >"$tmp/setup.log" 2>&1
rc=$?
check "setup passes" [ "$rc" -eq 0 ]
[ "$rc" -eq 0 ] || cat "$tmp/setup.log" >&2
path=$(scripts_path)
check "the scripts' node is suitable" env PATH="$path" bash -c "source scripts/node-env && vantrel_node_ok"
check "the scripts' node is the project's own" [ "$(PATH=$path command -v node)" = "$VANTREL_NODE_DIR/node_modules/.bin/node" ]
check "the scripts' npm runs on it" env PATH="$path" npm --version >/dev/null
check "the page tools run" env PATH="$path" bash -c "$(declare -f page_tools_run); page_tools_run"
# Once installed, setup leaves it be.
env PATH="$old_path" bash scripts/setup >"$tmp/again.log" 2>&1
check "a second setup installs nothing" bash -c "! grep -q installing '$tmp/again.log'"
finish
