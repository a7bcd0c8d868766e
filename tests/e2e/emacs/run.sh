#!/usr/bin/env bash
# Runs editor.el in a batch-mode Emacs with eglot against the given qel-lsp binary, in a fixture
# folder of its own. Exit 0 when every check passed, 77 (skipped) when Emacs or eglot cannot be
# had, 1 otherwise.
# Usage: run.sh QEL_LSP_BINARY VERSION (the version the binary reports)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
server=${1:?usage: run.sh QEL_LSP_BINARY VERSION}
version=${2:?usage: run.sh QEL_LSP_BINARY VERSION}
server=$(cd "$(dirname "$server")" && pwd)/$(basename "$server")  # eglot starts it in the repository
skip() { echo "SKIPPED: $*" >&2; exit 77; }

has_eglot() {
  command -v emacs >/dev/null &&
    timeout -k 5 30 emacs --batch --eval "(require 'eglot)" </dev/null >/dev/null 2>&1
}
if ! has_eglot; then
  "$here/../../../scripts/setup" emacs-nox elpa-eglot >&2 || true
  has_eglot || skip "Emacs with eglot is not installed and scripts/setup could not install it"
fi

tmp=$(mktemp -d) || exit 1
tmp=$(cd -P "$tmp" && pwd)  # the server reports canonical paths; so must the editor's buffers
trap 'rm -rf "$tmp"' EXIT
# Emacs's own state stays in the fixture folder, away from the user's.
export HOME="$tmp/home"
mkdir -p "$HOME"
unset QEL_LSP_LOG QEL_LSP_WORKER_THREADS

# A blank and non-ASCII letters in the repository's path: URIs must survive both.
export QEL_E2E_ROOT="$tmp/dépôt qel"
export QEL_LSP_BINARY="$server" QEL_LSP_VERSION="$version"
export QEL_SERVER_LOG="$tmp/server.log" NO_COLOR=1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$QEL_E2E_ROOT"

# --batch reads no init file but the system's site start, which puts Debian's eglot on the path.
timeout -k 5 60 emacs --batch -l "$here/editor.el" </dev/null
status=$?

if [[ $status -ne 0 ]]; then
  [[ $status -eq 124 || $status -eq 137 ]] && echo "emacs e2e: FAILED: Emacs did not finish within 60 s" >&2
  echo "---- qel-lsp log ----" >&2
  cat "$QEL_SERVER_LOG" >&2 2>/dev/null
  exit 1
fi
