;;; editor.el --- qel-lsp as Emacs's eglot sees it  -*- lexical-binding: t -*-

;; Run by run.sh inside `emacs --batch'.  Like the Neovim test, it lets a real editor build the
;; requests, convert positions and apply the edits, because that is where an editor and a server
;; disagree; eglot differs from Neovim in what it does with a completion item: it replaces the
;; word at point, which ends at "-", unless the item says what to replace.
;;
;; Written for eglot 1.9 on Emacs 28 (Debian bookworm).  Batch mode differs from a session at a
;; terminal in three ways that matter here, each handled where it arises: `eglot-ensure' starts
;; nothing (so `eglot' is called with everything it would guess), idle timers never fire (so the
;; didChange that eglot sends from one is sent by hand before each request), and Flymake starts
;; checking after a command, of which there are none (so it is started by hand).  Every wait has a
;; limit; any failure ends Emacs with a non-zero status and one clear message on stderr.

(require 'cl-lib)
(require 'subr-x)
(require 'eglot)
(require 'flymake)
(require 'xref)

(defun qel-env (name)
  (or (getenv name) (error "%s is not set" name)))

(defconst qel-root (file-name-as-directory (qel-env "QEL_E2E_ROOT")))
(defconst qel-server (qel-env "QEL_LSP_BINARY"))
(defconst qel-version (qel-env "QEL_LSP_VERSION"))
(defconst qel-server-log (qel-env "QEL_SERVER_LOG"))
(defconst qel-wait 10 "Seconds that any one wait may take.")

;; ---- failing clearly ----

(defun qel-fail (format-string &rest args)
  (error "%s" (apply #'format format-string args)))

(defun qel-eq (got want what)
  (unless (equal got want)
    (qel-fail "%s\n  want: %S\n  got:  %S" what want got)))

(defun qel-check (condition what &optional got)
  (unless condition
    (qel-fail "%s%s" what (if got (format ": %S" got) ""))))

(defun qel-wait-for (what predicate)
  (let ((deadline (+ (float-time) qel-wait)))
    (while (not (funcall predicate))
      (when (> (float-time) deadline)
        (qel-fail "timed out after %s s waiting for %s" qel-wait what))
      (accept-process-output nil 0.05))))

;; ---- the fixture repository ----

(defun qel-path (relative)
  (expand-file-name relative qel-root))

(defun qel-write (relative &rest lines)
  (let ((path (qel-path relative))
        (coding-system-for-write 'utf-8-unix))
    (make-directory (file-name-directory path) t)
    (write-region (mapconcat (lambda (line) (concat line "\n")) lines "") nil path nil 'silent)
    path))

;; AUTH-2 and GONE-9 are cited after text whose characters, UTF-16 units and UTF-8 bytes all
;; differ: two CJK ideographs (one unit, three bytes each), a lock beyond the BMP (one character,
;; two units, four bytes), an e acute and an em dash.
(defconst qel-unicode-line "// 認証 🔐 café — @spec AUTH-2 GONE-9")

(qel-write "docs/arrows/index.yaml" "schema_version: 2")
(defconst qel-spec-path
  (qel-write "docs/intent/auth-specs.md"
             "# Auth"
             ""
             "- [x] **AUTH-1**: Users sign in with a password"
             "- [ ] **AUTH-2**: Sessions expire after an hour"
             "- [x] **AUTH-3**: Nobody cites this one"))
(defconst qel-source-path
  (qel-write "src/login.c"
             "/* Sign-in. */"
             "void login(void) {} // @spec AUTH-1"
             qel-unicode-line))
(defconst qel-test-path (qel-write "tests/login_test.c" "// @spec AUTH-1 AUTH-2"))
;; Never written: the heading completion runs in an unsaved buffer, which the repository's load
;; does not see.
(defconst qel-arrow-path (qel-path "docs/arrows/auth.md"))

;; ---- helpers over buffers ----

(defun qel-lines (buffer)
  (with-current-buffer buffer
    (split-string (string-remove-suffix "\n" (buffer-substring-no-properties (point-min) (point-max))) "\n")))

(defun qel-goto (buffer line needle &optional offset)
  "Makes BUFFER current with point on NEEDLE (plus OFFSET characters) in LINE (1-based)."
  (set-buffer buffer)
  (goto-char (point-min))
  (forward-line (1- line))
  (qel-check (search-forward needle (line-end-position) t)
             (format "no %s on line %d of %s" needle line (buffer-name)))
  (goto-char (+ (match-beginning 0) (or offset 0))))

(defun qel-file-id (file)
  "FILE's device and file number, or nil when it does not exist."
  (when-let ((attributes (file-attributes file)))
    (list (file-attribute-device-number attributes) (file-attribute-inode-number attributes))))

(defun qel-diagnostics (buffer)
  "Flymake's diagnostics in BUFFER: line, the text under it, type and message, in line order."
  (with-current-buffer buffer
    (sort (mapcar (lambda (d)
                    (let ((beg (flymake-diagnostic-beg d)) (end (flymake-diagnostic-end d)))
                      (list (line-number-at-pos beg) (buffer-substring-no-properties beg end)
                            (flymake-diagnostic-type d) (flymake-diagnostic-text d))))
                  (flymake-diagnostics))
          (lambda (a b) (< (car a) (car b))))))

(defun qel-sync (buffer)
  "Sends BUFFER's changes, as eglot's idle timer would."
  (with-current-buffer buffer (eglot--signal-textDocument/didChange)))

(defun qel-complete (buffer text choice)
  "Adds TEXT as the last line of BUFFER, completes at its end picking CHOICE as a completion UI
does (the candidate replaces the completion region, then the item's exit function runs), and
returns the candidates offered and the line as completion left it.  The line is removed again."
  (with-current-buffer buffer
    (goto-char (point-max))
    (insert text "\n")
    (forward-char -1)
    (qel-sync buffer)
    (pcase-let* ((`(,start ,end ,table . ,properties) (eglot-completion-at-point))
                 (candidates (all-completions (buffer-substring-no-properties start end) table))
                 (picked (cl-find choice candidates :test #'string=)))
      (qel-check picked (format "%s is not offered after %S" choice text) candidates)
      (delete-region start end)
      (goto-char start)
      (insert picked)
      (funcall (plist-get properties :exit-function) picked 'finished)
      (prog1 (list (mapcar #'substring-no-properties candidates)
                   (buffer-substring-no-properties (line-beginning-position) (line-end-position)))
        (delete-region (line-beginning-position) (min (point-max) (1+ (line-end-position))))
        (qel-sync buffer)))))

;; ---- the run ----

(defun qel-run ()
  (add-to-list 'auto-mode-alist '("\\.md\\'" . text-mode))
  ;; The repository is no version-controlled project: every file below the root belongs to it.
  (add-hook 'project-find-functions
            (lambda (dir) (when (file-in-directory-p dir qel-root) (cons 'transient qel-root))))
  (setq eglot-sync-connect t
        eglot-connect-timeout qel-wait
        eglot-autoreconnect nil)

  (let* ((src (find-file-noselect qel-source-path))
         (spec (find-file-noselect qel-spec-path))
         (server (let ((default-directory qel-root))
                   (eglot '(c-mode text-mode) (cons 'transient qel-root) 'eglot-lsp-server
                          ;; The server's log goes to a file of the runner, shown when a check fails.
                          (list "/bin/sh" "-c" "exec \"$0\" 2>>\"$1\"" qel-server qel-server-log)
                          "c")))
         (events (jsonrpc-events-buffer server)))
    (qel-check server "eglot did not start qel-lsp")
    (dolist (buffer (list src spec))
      (with-current-buffer buffer
        (qel-check eglot--managed-mode (format "eglot does not manage %s" (buffer-name)))
        (flymake-start)))
    (qel-eq (plist-get (eglot--capabilities server) :renameProvider) '(:prepareProvider t) "rename capability")
    (qel-wait-for "the ready message"
                  (lambda () (with-current-buffer events
                               (save-excursion (goto-char (point-min))
                                               (search-forward (format "qel-lsp %s ready" qel-version) nil t)))))

    ;; Diagnostics as Flymake shows them: under the id, whatever precedes it on the line.
    (qel-wait-for "diagnostics of both documents"
                  (lambda () (and (qel-diagnostics src) (qel-diagnostics spec))))
    (qel-eq (qel-diagnostics src)
            '((3 "GONE-9" eglot-error
                 "qel-lsp [reverse-orphan]: `@spec GONE-9` references a spec ID that is not defined in any spec file"))
            "diagnostics of the source file")
    (qel-eq (qel-diagnostics spec)
            '((4 "AUTH-2" eglot-warning
                 "qel-lsp [spec-status]: `AUTH-2` is marked `[ ]` but has 2 `@spec` citations — mark it `[x]` or remove the annotations")
              (5 "AUTH-3" eglot-error
                 "qel-lsp [coverage]: `AUTH-3` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file"))
            "diagnostics of the spec file")

    ;; Hover on the citation after the non-ASCII text: eglot sends the cursor in UTF-16 units and
    ;; reads the range back in them.
    (qel-goto src 3 "AUTH-2" 3)
    (let ((hover (jsonrpc-request server :textDocument/hover (eglot--TextDocumentPositionParams)
                                  :timeout qel-wait)))
      (qel-eq (plist-get (plist-get hover :contents) :value)
              "**`AUTH-2`** — `[ ]` open\n\n> Sessions expire after an hour\n\nDefined at `docs/intent/auth-specs.md:4`"
              "hover on a citation")
      (pcase-let ((`(,beg . ,end) (eglot--range-region (plist-get hover :range))))
        (qel-eq (buffer-substring-no-properties beg end) "AUTH-2" "text under the hover range")))

    ;; Go-to-definition through xref: it visits the spec file at the defining line.
    (qel-goto src 3 "AUTH-2" 6)
    (xref-find-definitions (xref-backend-identifier-at-point 'eglot))
    (qel-eq (list (current-buffer) (line-number-at-pos)) (list spec 4) "buffer and line after xref-find-definitions")

    ;; Completion of ids: whatever eglot takes for the word at point (in C it ends at "-"), the
    ;; chosen id is written once.
    (let ((all '("AUTH-1" "AUTH-2" "AUTH-3")))
      (dolist (c `(("// @spec " "AUTH-1" ,all "// @spec AUTH-1")
                   ("// @spec AU" "AUTH-3" ,all "// @spec AUTH-3")
                   ("// @spec AUTH-" "AUTH-2" ,all "// @spec AUTH-2")
                   ("// @spec AUTH-1, AUTH-" "AUTH-3" ,all "// @spec AUTH-1, AUTH-3")
                   ("// 認証 🔐 — @spec AUTH-1 AUTH-" "AUTH-2" ,all "// 認証 🔐 — @spec AUTH-1 AUTH-2")))
        (pcase-let ((`(,text ,choice ,offered ,line) c))
          (qel-eq (qel-complete src text choice) (list offered line) (format "completion after %S" text)))))
    ;; The reference headings of an arrow document are whole words, which eglot replaces alone.
    (let ((arrow (find-file-noselect qel-arrow-path)))
      (with-current-buffer arrow (insert "# Auth\n## References\n"))
      (qel-check (buffer-local-value 'eglot--managed-mode arrow) "eglot does not manage the arrow document")
      (let ((headings '("HLD" "LLD" "EARS" "Tests" "Code")))
        (qel-eq (qel-complete arrow "### " "Tests") (list headings "### Tests") "heading completion")
        (qel-eq (qel-complete arrow "### Co" "Code") '(("Code") "### Code") "heading completion of a word"))
      (with-current-buffer arrow (set-buffer-modified-p nil))
      (kill-buffer arrow))
    (qel-eq (qel-lines src) (with-temp-buffer (insert-file-contents qel-source-path) (qel-lines (current-buffer)))
            "source buffer after the completion probes")

    ;; Rename through eglot: the source buffer is edited first and left unsaved, so the edit must
    ;; be computed on its text; the test file is not visited, so eglot asks before visiting it.
    (with-current-buffer src
      (goto-char (point-min))
      (insert "// unsaved line\n"))
    (qel-sync src)
    (qel-goto spec 4 "AUTH-2" 2)
    (let ((asked nil))
      (cl-letf (((symbol-function 'y-or-n-p) (lambda (prompt) (push prompt asked) t)))
        (eglot-rename "AUTH-20"))
      (qel-check asked "eglot did not ask before editing a file it does not visit"))
    (qel-eq (qel-lines spec)
            '("# Auth"
              ""
              "- [x] **AUTH-1**: Users sign in with a password"
              "- [ ] **AUTH-20**: Sessions expire after an hour"
              "- [x] **AUTH-3**: Nobody cites this one")
            "spec buffer after rename")
    (qel-eq (qel-lines src)
            '("// unsaved line"
              "/* Sign-in. */"
              "void login(void) {} // @spec AUTH-1"
              "// 認証 🔐 café — @spec AUTH-20 GONE-9")
            "source buffer after rename")
    (let ((test (find-buffer-visiting qel-test-path)))
      (qel-check test (format "the rename did not visit %s" qel-test-path))
      (qel-eq (qel-lines test) '("// @spec AUTH-1 AUTH-20") "test file buffer after rename")
      ;; Each edit reached its own file, and no other file was visited.  (Eglot 1.9 turns the
      ;; escapes of a URI into bytes, so the buffer it opens names the file in bytes: the same
      ;; file, though not the same string.)
      (let ((fixture (mapcar #'qel-file-id (list qel-source-path qel-spec-path qel-test-path))))
        (dolist (buffer (buffer-list))
          (when-let ((file (buffer-file-name buffer)))
            (qel-check (member (qel-file-id file) fixture) "a buffer visits a file the test never named" file))))

      ;; Saving reloads the repository, and the diagnostics follow the new id.  The file the
      ;; rename visited is written first, so the last save sees every file.
      (dolist (buffer (list test src spec))
        (with-current-buffer buffer (save-buffer))))
    (qel-wait-for "the diagnostics after saving"
                  (lambda ()
                    (let ((s (qel-diagnostics spec)) (d (qel-diagnostics src)))
                      (and s (string-match-p "AUTH-20" (nth 3 (car s)))
                           (= (length d) 1) (string-match-p "GONE-9" (nth 3 (car d)))))))
    (qel-eq (car (qel-diagnostics spec))
            '(4 "AUTH-20" eglot-warning
                "qel-lsp [spec-status]: `AUTH-20` is marked `[ ]` but has 2 `@spec` citations — mark it `[x]` or remove the annotations")
            "spec diagnostic after saving the rename")
    (qel-eq (qel-diagnostics src)
            '((4 "GONE-9" eglot-error
                 "qel-lsp [reverse-orphan]: `@spec GONE-9` references a spec ID that is not defined in any spec file"))
            "source diagnostic after saving the rename")

    ;; Nothing went wrong on the server's side: no warning (a refused watcher registration, a
    ;; failed load, a didChange without text) and no error. The one notification of eglot's that
    ;; the server does not serve is reported as such.
    (with-temp-buffer
      (insert-file-contents qel-server-log)
      (dolist (line (split-string (buffer-string) "\n" t))
        (qel-check (or (not (string-match-p "^\\S-+ \\( WARN\\|ERROR\\) " line))
                       (string-suffix-p "Got a workspace/didChangeConfiguration notification, but it is not implemented"
                                        line))
                   "qel-lsp logged" line)))

    ;; The polite way out: shutdown, exit and the end of the server's input.  (eglot-shutdown
    ;; would delete the process at once, leaving no exit status to check.)
    (let ((process (jsonrpc--process server)))
      (setf (eglot--shutdown-requested server) t)
      (jsonrpc-request server :shutdown nil :timeout qel-wait)
      (jsonrpc-notify server :exit nil)
      (process-send-eof process)
      (qel-wait-for "qel-lsp to exit" (lambda () (not (process-live-p process))))
      (qel-eq (list (process-status process) (process-exit-status process)) '(exit 0) "qel-lsp's end"))))

(condition-case err
    (progn
      (qel-run)
      (princ "emacs e2e: all checks passed\n")
      (kill-emacs 0))
  (error
   (message "emacs e2e: FAILED: %s" (error-message-string err))
   (kill-emacs 1)))

;;; editor.el ends here
