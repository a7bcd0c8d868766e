-- qel-lsp as Neovim's own LSP client sees it.
--
-- Run by run.sh inside `nvim --headless`. Our other end-to-end tests speak the protocol with a
-- client of our own; this one lets a real editor build the requests, convert positions and apply
-- the edits, because that is where an editor and a server disagree: columns counted in UTF-16
-- units on lines with non-ASCII text, URIs spelled differently, edits applied to unsaved buffers.
--
-- Written for the LSP API of Neovim 0.7 (vim.lsp.start_client, buf_attach_client,
-- buf_request_sync, vim.diagnostic.get). Every wait has a limit; any failure ends Neovim with a
-- non-zero status and one clear message on stderr.

local ROOT = assert(os.getenv('QEL_E2E_ROOT'), 'QEL_E2E_ROOT is not set')
local SERVER = assert(os.getenv('QEL_LSP_BINARY'), 'QEL_LSP_BINARY is not set')
local VERSION = assert(os.getenv('QEL_LSP_VERSION'), 'QEL_LSP_VERSION is not set')
local SERVER_LOG = assert(os.getenv('QEL_SERVER_LOG'), 'QEL_SERVER_LOG is not set')
local EXIT_FILE = assert(os.getenv('QEL_SERVER_EXIT'), 'QEL_SERVER_EXIT is not set')
local WAIT_MS = 10000

local api = vim.api

-- ---- failing clearly ----

local function fail(message)
  error(message, 0)
end

local function eq(got, want, what)
  if not vim.deep_equal(got, want) then
    fail(string.format('%s\n  want: %s\n  got:  %s', what, vim.inspect(want), vim.inspect(got)))
  end
end

local function check(cond, what, got)
  if not cond then
    fail(what .. (got ~= nil and (': ' .. vim.inspect(got)) or ''))
  end
end

local function wait_for(what, cond)
  if not vim.wait(WAIT_MS, cond, 10) then
    fail('timed out after ' .. WAIT_MS .. ' ms waiting for ' .. what)
  end
end

-- ---- the fixture repository ----

local function write(rel, lines)
  local path = ROOT .. '/' .. rel
  vim.fn.mkdir(vim.fn.fnamemodify(path, ':h'), 'p')
  check(vim.fn.writefile(lines, path) == 0, 'cannot write ' .. path)
  return path
end

-- The id AUTH-2 is cited after text whose UTF-8 bytes, UTF-16 units and characters all differ:
-- a lock (4 bytes, 2 units), an e acute (2 bytes, 1 unit) and an em dash (3 bytes, 1 unit).
local UNICODE_LINE = '// 🔐 café — @spec AUTH-2 GONE-9'

write('docs/arrows/index.yaml', { 'schema_version: 2' })
local SPEC = write('docs/intent/auth-specs.md', {
  '# Auth',
  '',
  '- [x] **AUTH-1**: Users sign in with a password',
  '- [ ] **AUTH-2**: Sessions expire after an hour',
  '- [x] **AUTH-3**: Nobody cites this one',
})
local SOURCE = write('src/login.rs', {
  '// Sign-in.',
  'fn login() {} // @spec AUTH-1',
  UNICODE_LINE,
})
local TEST = write('tests/login_test.rs', { '// @spec AUTH-1 AUTH-2' })

-- ---- helpers over buffers ----

local function lines_of(buf)
  return api.nvim_buf_get_lines(buf, 0, -1, false)
end

-- 0-based byte column of `needle` in line `lnum` (1-based) of `buf`.
local function byte_col(buf, lnum, needle)
  local line = api.nvim_buf_get_lines(buf, lnum - 1, lnum, true)[1]
  local start = line:find(needle, 1, true)
  check(start, 'no ' .. needle .. ' on line ' .. lnum, line)
  return start - 1
end

-- Puts the cursor of the current window on `needle` (plus `offset` bytes) in line `lnum` of `buf`.
local function cursor_on(buf, lnum, needle, offset)
  api.nvim_set_current_buf(buf)
  api.nvim_win_set_cursor(0, { lnum, byte_col(buf, lnum, needle) + (offset or 0) })
end

local function diagnostics_of(buf)
  local out = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(out, {
      lnum = d.lnum, col = d.col, end_lnum = d.end_lnum, end_col = d.end_col,
      severity = d.severity, code = d.code, source = d.source, message = d.message,
    })
  end
  table.sort(out, function(a, b) return a.lnum < b.lnum end)
  return out
end

local function file_of(buf)
  return vim.fn.resolve(api.nvim_buf_get_name(buf))
end

-- ---- the run ----

local function run()
  vim.o.hidden = true
  -- Completion is asked for with the cursor after the line's last character, as in insert mode.
  vim.o.virtualedit = 'onemore'

  local log_messages, client_errors, exited = {}, {}, nil
  local client_id = vim.lsp.start_client({
    name = 'qel-lsp',
    -- The server's log goes to a file of the runner, which shows it when something fails.
    cmd = { '/bin/sh', '-c', 'exec "$0" 2>>"$1"', SERVER, SERVER_LOG },
    root_dir = ROOT,
    handlers = {
      ['window/logMessage'] = function(_, result) table.insert(log_messages, result) end,
    },
    on_error = function(code, err) table.insert(client_errors, { code = code, err = tostring(err) }) end,
    on_exit = function(code, signal) exited = { code = code, signal = signal } end,
    -- Neovim kills a server that has not ended this long after its quit began; a sanitizer build
    -- under load may need more than the default half second.
    flags = { exit_timeout = WAIT_MS },
  })
  check(client_id, 'vim.lsp.start_client did not start qel-lsp')

  vim.cmd('edit ' .. vim.fn.fnameescape(SOURCE))
  local src = api.nvim_get_current_buf()
  check(vim.lsp.buf_attach_client(src, client_id), 'cannot attach to the source buffer')
  vim.cmd('edit ' .. vim.fn.fnameescape(SPEC))
  local spec = api.nvim_get_current_buf()
  check(vim.lsp.buf_attach_client(spec, client_id), 'cannot attach to the spec buffer')

  wait_for('initialize', function()
    local c = vim.lsp.get_client_by_id(client_id)
    return c ~= nil and c.initialized
  end)
  local client = vim.lsp.get_client_by_id(client_id)
  eq(client.offset_encoding, 'utf-16', 'offset encoding the editor settled on')
  eq(client.server_capabilities.renameProvider, { prepareProvider = true }, 'rename capability')
  wait_for('the ready message', function() return #log_messages > 0 end)
  eq(log_messages[1], { type = 3, message = 'qel-lsp ' .. VERSION .. ' ready' }, 'ready message')

  local function request(buf, method, params)
    local answers, err = vim.lsp.buf_request_sync(buf, method, params, WAIT_MS)
    check(answers, method .. ' got no answer', err)
    local answer = answers[client_id]
    check(answer and not answer.err, method .. ' failed', answer)
    return answer.result
  end

  -- Diagnostics, as the editor places them: columns are the editor's byte columns, converted
  -- back from the UTF-16 units the server sent, so they land on the id whatever precedes it.
  local E, W = vim.diagnostic.severity.ERROR, vim.diagnostic.severity.WARN
  wait_for('diagnostics of both documents', function()
    return #vim.diagnostic.get(src) > 0 and #vim.diagnostic.get(spec) > 0
  end)
  local gone = byte_col(src, 3, 'GONE-9')
  eq(diagnostics_of(src), {
    { lnum = 2, col = gone, end_lnum = 2, end_col = gone + 6, severity = E, code = 'reverse-orphan',
      source = 'qel-lsp',
      message = '`@spec GONE-9` references a spec ID that is not defined in any spec file' },
  }, 'diagnostics of the source file')
  eq(diagnostics_of(spec), {
    { lnum = 3, col = 8, end_lnum = 3, end_col = 14, severity = W, code = 'spec-status', source = 'qel-lsp',
      message = '`AUTH-2` is marked `[ ]` but has 2 `@spec` citations — mark it `[x]` or remove the annotations' },
    { lnum = 4, col = 8, end_lnum = 4, end_col = 14, severity = E, code = 'coverage', source = 'qel-lsp',
      message = '`AUTH-3` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file' },
  }, 'diagnostics of the spec file')

  -- Hover on the citation after the non-ASCII text: the editor sends the cursor in UTF-16 units
  -- and reads the range back in them.
  cursor_on(src, 3, 'AUTH-2', 3)
  local hover = request(src, 'textDocument/hover', vim.lsp.util.make_position_params())
  eq(hover.contents, {
    kind = 'markdown',
    value = '**`AUTH-2`** — `[ ]` open\n\n> Sessions expire after an hour\n\nDefined at `docs/intent/auth-specs.md:4`',
  }, 'hover on a citation')
  local auth2 = byte_col(src, 3, 'AUTH-2')
  eq({ hover.range.start.line, vim.str_byteindex(UNICODE_LINE, hover.range.start.character, true),
       hover.range['end'].line, vim.str_byteindex(UNICODE_LINE, hover.range['end'].character, true) },
     { 2, auth2, 2, auth2 + 6 }, 'hover range, in the editor\'s byte columns')

  -- Hover on a definition lists its citations; their order is the walk's, so each is looked for.
  cursor_on(spec, 3, 'AUTH-1')
  local value = request(spec, 'textDocument/hover', vim.lsp.util.make_position_params()).contents.value
  local head = '**`AUTH-1`** — `[x]` implemented\n\n> Users sign in with a password\n\nCited in 2 places:'
  eq(value:sub(1, #head), head, 'hover on a definition')
  for _, cited in ipairs({ '\n- `src/login.rs:2`', '\n- `tests/login_test.rs:1`' }) do
    check(value:find(cited, 1, true), 'hover on a definition lacks ' .. cited, value)
  end

  -- Go-to-definition through the editor's own handler: it jumps to the spec line.
  cursor_on(src, 3, 'AUTH-2', 6)
  vim.lsp.buf.definition()
  wait_for('the jump to the definition', function() return api.nvim_get_current_buf() == spec end)
  eq(api.nvim_win_get_cursor(0), { 4, 0 }, 'cursor after go-to-definition')

  -- References, as the editor lists them in the quickfix list: the definition first.
  cursor_on(src, 2, 'AUTH-1')
  vim.lsp.buf.references()
  wait_for('the references', function() return #vim.fn.getqflist() > 0 end)
  local refs = {}
  for _, item in ipairs(vim.fn.getqflist()) do
    table.insert(refs, { file_of(item.bufnr), item.lnum, item.col })
  end
  eq(refs[1], { file_of(spec), 3, 1 }, 'first reference: the definition')
  table.remove(refs, 1)
  table.sort(refs, function(a, b) return a[1] < b[1] end)
  eq(refs, { { vim.fn.resolve(SOURCE), 2, 1 }, { vim.fn.resolve(TEST), 1, 1 } }, 'references that cite AUTH-1')
  vim.cmd('cclose')

  -- Completion after "@spec ": every id, sorted. After non-ASCII text the cursor column must be
  -- converted before the line is cut, or the typed prefix comes out wrong.
  local function complete_at_end(line)
    api.nvim_buf_set_lines(src, -1, -1, true, { line })
    local last = api.nvim_buf_line_count(src)
    api.nvim_set_current_buf(src)
    api.nvim_win_set_cursor(0, { last, #line })
    local result = request(src, 'textDocument/completion', vim.lsp.util.make_position_params())
    api.nvim_buf_set_lines(src, last - 1, last, true, {})
    return result
  end
  local items = complete_at_end('// @spec ')
  eq(vim.tbl_map(function(i) return { i.label, i.kind, i.detail } end, items), {
    { 'AUTH-1', 18, '[x] implemented' }, { 'AUTH-2', 18, '[ ] open' }, { 'AUTH-3', 18, '[x] implemented' },
  }, 'completion after "@spec "')
  eq(items[2].documentation, {
    kind = 'markdown', value = '**`AUTH-2`** — *[ ] open*\n\n> Sessions expire after an hour',
  }, 'completion documentation')
  eq(vim.tbl_map(function(m) return m.word end, vim.lsp.util.text_document_completion_list_to_complete_items(items, '')),
     { 'AUTH-1', 'AUTH-2', 'AUTH-3' }, 'completion words the editor would insert')
  items = complete_at_end('// ✓ é @spec AUTH-1, AUTH-3')
  eq(vim.tbl_map(function(i) return i.label end, items), { 'AUTH-3' }, 'completion of a prefix after non-ASCII text')
  eq(lines_of(src), vim.fn.readfile(SOURCE), 'source buffer after the completion probes')

  -- Rename through the editor: it asks prepareRename, then rename, and applies the edit to the
  -- open buffers and to a file it has to load. The source buffer is edited first and left
  -- unsaved, so the edit must be computed on the buffer's text, not the file on disk.
  -- Neovim sends a buffer's changes late (debounced) and, before a request, only those of the
  -- buffer it asks about; the server's republished diagnostics show when it has the new text.
  api.nvim_buf_set_lines(src, 0, 0, true, { '// unsaved line' })
  wait_for('the diagnostics of the unsaved source buffer', function()
    local d = diagnostics_of(src)[1]
    return d ~= nil and d.lnum == 3
  end)
  cursor_on(spec, 4, 'AUTH-2', 2)
  vim.lsp.buf.rename('AUTH-20')
  wait_for('the rename to reach the spec buffer', function()
    return lines_of(spec)[4] == '- [ ] **AUTH-20**: Sessions expire after an hour'
  end)
  eq(lines_of(spec), {
    '# Auth',
    '',
    '- [x] **AUTH-1**: Users sign in with a password',
    '- [ ] **AUTH-20**: Sessions expire after an hour',
    '- [x] **AUTH-3**: Nobody cites this one',
  }, 'spec buffer after rename')
  eq(lines_of(src), {
    '// unsaved line',
    '// Sign-in.',
    'fn login() {} // @spec AUTH-1',
    '// 🔐 café — @spec AUTH-20 GONE-9',
  }, 'source buffer after rename')
  local test = vim.fn.bufnr(TEST)
  check(test > 0, 'the rename did not load ' .. TEST)
  eq(lines_of(test), { '// @spec AUTH-1 AUTH-20' }, 'test file buffer after rename')

  -- Saving reloads the repository, and the spec file's diagnostics follow the new id. The buffer
  -- the editor does not report is written first, so the last save sees every file.
  api.nvim_buf_call(test, function() vim.cmd('silent write') end)
  api.nvim_buf_call(src, function() vim.cmd('silent write') end)
  api.nvim_buf_call(spec, function() vim.cmd('silent write') end)
  -- Until then the new id is undefined for the server, so the source buffer shows it too.
  wait_for('the diagnostics after saving', function()
    local s, d = diagnostics_of(spec), diagnostics_of(src)
    return #s > 0 and s[1].message:find('AUTH-20', 1, true) ~= nil
      and #d == 1 and d[1].message:find('GONE-9', 1, true) ~= nil
  end)
  eq(diagnostics_of(spec)[1], {
    lnum = 3, col = 8, end_lnum = 3, end_col = 15, severity = W, code = 'spec-status', source = 'qel-lsp',
    message = '`AUTH-20` is marked `[ ]` but has 2 `@spec` citations — mark it `[x]` or remove the annotations',
  }, 'spec diagnostic after saving the rename')
  gone = byte_col(src, 4, 'GONE-9')
  eq(diagnostics_of(src)[1], {
    lnum = 3, col = gone, end_lnum = 3, end_col = gone + 6, severity = E, code = 'reverse-orphan',
    source = 'qel-lsp', message = '`@spec GONE-9` references a spec ID that is not defined in any spec file',
  }, 'source diagnostic after saving the rename')

  -- Nothing went wrong on the server's side: no warning (a refused watcher registration, a
  -- failed load, a didChange without text) and no error.
  for line in io.lines(SERVER_LOG) do
    check(not line:find(' WARN ', 1, true) and not line:find('ERROR ', 1, true), 'qel-lsp logged', line)
  end
  eq(client_errors, {}, 'errors reported by the LSP client')

  -- The editor's way out: shutdown, then exit. The server then ends when its input ends or the
  -- next message arrives; Neovim's own quit (VimLeavePre) sends one, so run.sh checks the exit
  -- status that on_exit reports while Neovim quits.
  vim.lsp.stop_client(client_id)
  wait_for('qel-lsp to take shutdown and exit', function()
    return table.concat(vim.fn.readfile(SERVER_LOG), '\n'):find('exit notification received', 1, true) ~= nil
  end)
  vim.api.nvim_create_autocmd('VimLeave', {
    callback = function()
      vim.fn.writefile({ exited and string.format('code=%d signal=%d', exited.code, exited.signal)
        or 'still running when Neovim quit' }, EXIT_FILE)
    end,
  })
end

local ok, err = xpcall(run, debug.traceback)
if ok then
  io.stdout:write('nvim e2e: all checks passed\n')
  vim.cmd('qall!')
else
  io.stderr:write('nvim e2e: FAILED: ' .. tostring(err) .. '\n')
  vim.cmd('cquit! 1')
end
