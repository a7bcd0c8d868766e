#!/usr/bin/env bash
# Runs editor.lua in a headless Neovim against the given qel-lsp binary, in a fixture folder of
# its own. Exit 0 when every check passed, 77 (skipped) when Neovim cannot be had, 1 otherwise.
# Usage: run.sh QEL_LSP_BINARY VERSION (the version the binary reports)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
server=${1:?usage: run.sh QEL_LSP_BINARY VERSION}
version=${2:?usage: run.sh QEL_LSP_BINARY VERSION}
skip() { echo "SKIPPED: $*" >&2; exit 77; }

if ! command -v nvim >/dev/null; then
  "$here/../../../scripts/setup" neovim >&2 || true
  command -v nvim >/dev/null || skip "Neovim is not installed and scripts/setup could not install it"
fi

tmp=$(mktemp -d) || exit 1
tmp=$(cd -P "$tmp" && pwd)  # the server reports canonical paths; so must the editor's buffers
trap 'rm -rf "$tmp"' EXIT
# Neovim's own state (its LSP log among it) stays in the fixture folder, away from the user's.
export XDG_CONFIG_HOME="$tmp/xdg/config" XDG_DATA_HOME="$tmp/xdg/data" \
       XDG_CACHE_HOME="$tmp/xdg/cache" XDG_STATE_HOME="$tmp/xdg/state"
unset QEL_LSP_LOG QEL_LSP_WORKER_THREADS

if ! probe=$(timeout -k 5 20 nvim --headless --clean -u NONE -i NONE -n +'qall!' </dev/null 2>&1); then
  skip "Neovim does not start: ${probe:-no output}"
fi

# A blank and non-ASCII letters in the repository's path: URIs must survive both.
export QEL_E2E_ROOT="$tmp/dépôt qel"
export QEL_LSP_BINARY="$server" QEL_LSP_VERSION="$version"
export QEL_SERVER_LOG="$tmp/server.log" QEL_SERVER_EXIT="$tmp/server.exit" NO_COLOR=1
export QEL_NVIM_SCRIPT="$here/editor.lua"
mkdir -p "$QEL_E2E_ROOT"

# The script quits Neovim itself; the cquit after it only runs when the script could not even load.
timeout -k 5 60 nvim --headless --clean -u NONE -i NONE -n \
  -c 'lua dofile(os.getenv("QEL_NVIM_SCRIPT"))' -c 'cquit! 2' </dev/null
status=$?

if [[ $status -eq 0 && "$(cat "$QEL_SERVER_EXIT" 2>/dev/null)" != "code=0 signal=0" ]]; then
  echo "nvim e2e: FAILED: qel-lsp did not end cleanly when Neovim quit: $(cat "$QEL_SERVER_EXIT" 2>/dev/null)" >&2
  status=1
fi
if [[ $status -ne 0 ]]; then
  [[ $status -eq 124 || $status -eq 137 ]] && echo "nvim e2e: FAILED: Neovim did not finish within 60 s" >&2
  echo "---- qel-lsp log ----" >&2
  cat "$QEL_SERVER_LOG" >&2 2>/dev/null
  echo "---- Neovim LSP log ----" >&2
  tail -n 50 "$XDG_CACHE_HOME/nvim/lsp.log" >&2 2>/dev/null
  exit 1
fi
