/*
 * Checks the protocol records and the JSON-RPC message layer without a running service. Params
 * records are decoded from JSON texts like those editors send, including URI normalisation and the
 * extremes of unsigned fields. Decode failures must name the JSON path of the fault, and encoding
 * must emit exactly the optional members that are set. The message decoder must tell requests,
 * notifications and responses apart, and the encoders must produce exact member orders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/lsp/message.hpp"
#include "platform/lsp/protocol.hpp"

namespace qel::lsp {
namespace {

// Parses text and then decodes it as the "params" member, so error paths start with `params`, the
// same root the service uses.
template <class T>
std::expected<T, std::string> decode_params(std::string_view text) {
  json::Parser parser;
  auto value = parser.parse(text);
  if (!value) return std::unexpected(value.error());
  // Value-initialised so that members absent from the JSON keep their defaults.
  T out{};
  if (auto ok = json::decode_value(*value, "params", out); !ok) return std::unexpected(ok.error());
  return out;
}

TEST(Records, DecodeWhatEditorsSend) {
  const auto open = decode_params<DidOpenTextDocumentParams>(
      R"({"textDocument":{"uri":"FILE:///a/./b/../c%20d.md","languageId":"markdown","version":-3,"text":"é\n"}})");
  ASSERT_TRUE(open) << open.error();
  // The URI is normalised: the scheme is lower-cased, "." and ".." are resolved (a/./b/../c gives
  // a/c) and the percent escape is kept as sent.
  EXPECT_EQ(open->text_document.uri, "file:///a/c%20d.md") << "kept in its normalised form";
  EXPECT_EQ(open->text_document.version, -3);
  EXPECT_EQ(open->text_document.text, "é\n");

  // The first change carries a range; the second has none, which means it replaces the whole text.
  const auto change = decode_params<DidChangeTextDocumentParams>(
      R"({"textDocument":{"uri":"file:///a","version":2},"contentChanges":[)"
      R"({"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":2}},"rangeLength":1,"text":"x"},)"
      R"({"text":"whole"}]})");
  ASSERT_TRUE(change) << change.error();
  ASSERT_EQ(change->content_changes.size(), 2u);
  EXPECT_EQ(change->content_changes[0].range, (Range{{0, 1}, {0, 2}}));
  EXPECT_FALSE(change->content_changes[1].range);
  EXPECT_EQ(change->content_changes[1].text, "whole");

  const auto save = decode_params<DidSaveTextDocumentParams>(R"({"textDocument":{"uri":"file:///a"}})");
  ASSERT_TRUE(save);
  // No text member in the JSON leaves the optional empty.
  EXPECT_FALSE(save->text);

  const auto watched = decode_params<DidChangeWatchedFilesParams>(
      R"({"changes":[{"uri":"file:///x.md","type":3},{"uri":"untitled:1","type":1}]})");
  ASSERT_TRUE(watched);
  ASSERT_EQ(watched->changes.size(), 2u);
  // The numeric change type 3 decodes to DELETED.
  EXPECT_EQ(watched->changes[0].type, file_change_type::DELETED);
  EXPECT_EQ(watched->changes[1].uri, "untitled:1");

  const auto refs = decode_params<ReferenceParams>(
      R"({"textDocument":{"uri":"file:///a"},"position":{"line":4294967295,"character":0},)"
      R"("context":{"includeDeclaration":true},"partialResultToken":"p"})");
  ASSERT_TRUE(refs);
  // 4294967295 is the largest unsigned 32-bit value, so the line must decode without loss.
  EXPECT_EQ(refs->position.line, 4294967295u);
  EXPECT_TRUE(refs->context.include_declaration);

  const auto rename = decode_params<RenameParams>(
      R"({"textDocument":{"uri":"file:///a"},"position":{"line":1,"character":2},"newName":"AB-2"})");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->new_name, "AB-2");

  // An empty object, null members and unknown members such as initializationOptions must all
  // decode.
  for (const auto* init : {R"({})", R"({"processId":null,"rootUri":null,"capabilities":{}})",
                           R"({"processId":12,"rootUri":"file:///w","workspaceFolders":null,)"
                           R"("initializationOptions":{"x":[1]},"trace":"off","clientInfo":{"name":"e"}})"}) {
    EXPECT_TRUE(decode_params<InitializeParams>(init)) << init;
  }
}

// Each case pairs a record type with a broken text and the exact message, whose suffix gives the
// path, including array indices such as contentChanges[0].
TEST(Records, DecodeFailuresNameThePath) {
  struct Case {
    std::expected<void, std::string> (*decode)(std::string_view);
    std::string text;
    std::string error;
  };
  // A template lambda that takes a type tag and returns a capture-less lambda. Unary + turns that
  // into a plain function pointer, so cases for different record types fit one vector of Case.
  const auto as = []<class T>(std::type_identity<T>) {
    return +[](std::string_view text) -> std::expected<void, std::string> {
      auto out = decode_params<T>(text);
      if (!out) return std::unexpected(out.error());
      return {};
    };
  };
  const std::vector<Case> cases = {
      {as(std::type_identity<DidChangeTextDocumentParams>{}),
       R"({"textDocument":{"uri":"file:///a"},"contentChanges":[]})",
       "missing field `version` at `params.textDocument`"},
      {as(std::type_identity<DidChangeTextDocumentParams>{}),
       R"({"textDocument":{"uri":"file:///a","version":1},"contentChanges":[{"text":1}]})",
       "invalid type: expected string, found integer at `params.contentChanges[0].text`"},
      {as(std::type_identity<DidChangeWatchedFilesParams>{}), R"({"changes":[{"uri":"file:///x","type":1},{"uri":"a b","type":1}]})",
       R"(invalid URI "a b": relative URL without a base at `params.changes[1].uri`)"},
      {as(std::type_identity<ReferenceParams>{}),
       R"({"textDocument":{"uri":"file:///a"},"position":{"line":0,"character":0}})",
       "missing field `context` at `params`"},
      {as(std::type_identity<WorkspaceSymbolParams>{}), R"({"query":null})",
       "invalid type: expected string, found null at `params.query`"},
      {as(std::type_identity<InitializeParams>{}), R"({"processId":"12"})",
       "invalid type: expected a 64-bit integer, found string at `params.processId`"},
      {as(std::type_identity<InitializeParams>{}), R"([])",
       "invalid type: expected object, found array at `params`"},
  };
  // ASSERT_FALSE stops the test before error() is read on a success.
  for (const auto& c : cases) {
    const auto out = c.decode(c.text);
    ASSERT_FALSE(out) << c.text;
    EXPECT_EQ(out.error(), c.error);
  }
}

// Only members set on the record appear in the JSON, in a fixed order. The trigger characters show
// that strings are escaped and kept in order.
TEST(Records, EncodeExactlyTheMembersThatAreSet) {
  InitializeResult init;
  init.capabilities.text_document_sync = text_document_sync_kind::FULL;
  init.capabilities.hover_provider = true;
  init.capabilities.completion_provider = CompletionOptions{std::vector<std::string>{" ", ","}};
  init.capabilities.definition_provider = true;
  init.capabilities.references_provider = true;
  init.capabilities.workspace_symbol_provider = true;
  init.capabilities.rename_provider = RenameOptions{true};
  init.server_info = ServerInfo{"qel-lsp", "0.3.0"};
  // The expected JSON compares as exact text, so member order matters as much as the values do.
  EXPECT_EQ(json::to_json(init),
            R"({"capabilities":{"textDocumentSync":1,"hoverProvider":true,)"
            R"("completionProvider":{"triggerCharacters":[" ",","]},"definitionProvider":true,)"
            R"("referencesProvider":true,"workspaceSymbolProvider":true,)"
            R"("renameProvider":{"prepareProvider":true}},"serverInfo":{"name":"qel-lsp","version":"0.3.0"}})");

  const Range line{{0, 0}, {1, 0}};
  struct Case {
    std::string json;
    std::string expected;
  };
  // These cases show that an empty vector still encodes as [], an empty optional as null or as an
  // absent member, and an empty WorkspaceEdit as {}. An empty changes map encodes as "changes":{},
  // and 4294967295 is written in full.
  const std::vector<Case> cases = {
      {json::to_json(PublishDiagnosticsParams{"file:///a", {}, std::nullopt}),
       R"({"uri":"file:///a","diagnostics":[]})"},
      {json::to_json(PublishDiagnosticsParams{
           "file:///a", {Diagnostic{line, diagnostic_severity::ERROR, "coverage", "qel-lsp", "m \"q\""}}, 7}),
       R"({"uri":"file:///a","diagnostics":[{"range":{"start":{"line":0,"character":0},"end":{"line":1,"character":0}},)"
       R"("severity":1,"code":"coverage","source":"qel-lsp","message":"m \"q\""}],"version":7})"},
      {json::to_json(std::optional<Hover>{}), "null"},
      {json::to_json(Hover{MarkupContent{"markdown", "**x**\n"}, std::nullopt}),
       R"({"contents":{"kind":"markdown","value":"**x**\n"}})"},
      {json::to_json(CompletionResponse{std::vector<CompletionItem>{
           {"HLD", completion_item_kind::KEYWORD, "### HLD", MarkupContent{"markdown", "d"}, std::nullopt},
           {"AB-1", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
           {"AB-2", completion_item_kind::REFERENCE, std::nullopt, std::nullopt, TextEdit{Range{{3, 9}, {3, 12}}, "AB-2"}}}}),
       R"([{"label":"HLD","kind":14,"detail":"### HLD","documentation":{"kind":"markdown","value":"d"}},{"label":"AB-1"},)"
       R"({"label":"AB-2","kind":18,"textEdit":{"range":{"start":{"line":3,"character":9},"end":{"line":3,"character":12}},"newText":"AB-2"}}])"},
      {json::to_json(CompletionResponse{std::vector<CompletionItem>{}}), "[]"},
      {json::to_json(PrepareRenameResponse{Range{{2, 3}, {2, 4294967295u}}}),
       R"({"start":{"line":2,"character":3},"end":{"line":2,"character":4294967295}})"},
      {json::to_json(WorkspaceEdit{}), "{}"},
      {json::to_json(WorkspaceEdit{std::map<std::string, std::vector<TextEdit>>{}}), R"({"changes":{}})"},
      {json::to_json(WorkspaceEdit{std::map<std::string, std::vector<TextEdit>>{
           {"file:///b", {TextEdit{Range{{1, 2}, {1, 6}}, "AB-9"}}}}}),
       R"({"changes":{"file:///b":[{"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":6}},"newText":"AB-9"}]}})"},
      {json::to_json(std::vector<SymbolInformation>{{"AB-1", symbol_kind::CONSTANT, Location{"file:///s", line}, std::nullopt},
                                                     {"AB-2", symbol_kind::CONSTANT, Location{"file:///s", line}, "x-specs.md"}}),
       R"([{"name":"AB-1","kind":14,"location":{"uri":"file:///s","range":{"start":{"line":0,"character":0},"end":{"line":1,"character":0}}}},)"
       R"({"name":"AB-2","kind":14,"location":{"uri":"file:///s","range":{"start":{"line":0,"character":0},"end":{"line":1,"character":0}}},"containerName":"x-specs.md"}])"},
      {json::to_json(RegistrationParams{{Registration{
           "qel-file-watcher", "workspace/didChangeWatchedFiles",
           DidChangeWatchedFilesRegistrationOptions{{FileSystemWatcher{"**/*.md", std::nullopt}}}}}}),
       R"({"registrations":[{"id":"qel-file-watcher","method":"workspace/didChangeWatchedFiles",)"
       R"("registerOptions":{"watchers":[{"globPattern":"**/*.md"}]}}]})"},
  };
  // The JSON is produced while the vector is built, so the loop only compares texts.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

TEST(Messages, DecodeRequestsNotificationsAndResponses) {
  MessageDecoder decoder;
  // An unknown member ("extra") is ignored, and the string id is kept as a string.
  auto call = decoder.decode(R"({"jsonrpc":"2.0","id":"x","method":"m","params":null,"extra":1})");
  ASSERT_TRUE(call);
  const auto& c = std::get<Call>(*call);
  EXPECT_EQ(c.method, "m");
  EXPECT_EQ(to_json(*c.id), R"("x")");
  // The explicit null leaves params empty, the same as absent params.
  EXPECT_FALSE(c.params) << "null params count as absent";

  // Member order in the input does not matter; with no id member the call is a notification.
  auto note = decoder.decode(R"({"method":"n","jsonrpc":"2.0","params":[1]})");
  ASSERT_TRUE(note);
  EXPECT_FALSE(std::get<Call>(*note).id);

  // An id of null is kept as a present id whose value is null, unlike the absent id above.
  auto null_id = decoder.decode(R"({"jsonrpc":"2.0","id":null,"method":"m"})");
  ASSERT_TRUE(null_id);
  EXPECT_EQ(to_json(*std::get<Call>(*null_id).id), "null");

  auto response = decoder.decode(R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"e"}})");
  ASSERT_TRUE(response);
  const auto& r = std::get<Response>(*response);
  EXPECT_EQ(to_json(r.id), "3");
  // A response carrying error holds an unexpected result made of its code, message and no data.
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error(), (LspError{-1, "e", std::nullopt}));

  // An error member with a non-integer code makes the whole message invalid, reported as
  // INVALID_REQUEST.
  auto bad_error = decoder.decode(R"({"jsonrpc":"2.0","id":3,"error":{"code":"x","message":"e"}})");
  ASSERT_FALSE(bad_error);
  EXPECT_EQ(bad_error.error().code, code::INVALID_REQUEST);
}

TEST(Messages, EncodeAnswersRequestsAndNotifications) {
  // The member order is jsonrpc, then result or error, then id. A nullptr id is written as null,
  // and the error data is inserted raw.
  EXPECT_EQ(encode_response(std::int64_t{1}, std::string("null")), R"({"jsonrpc":"2.0","result":null,"id":1})");
  LspError with_data = LspError::of(code::METHOD_NOT_FOUND);
  with_data.data = json::Raw{R"("a/b")"};
  EXPECT_EQ(encode_response(nullptr, std::unexpected(with_data)),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":"a/b"},"id":null})");
  EXPECT_EQ(encode_request(0, "m", "{}"), R"({"jsonrpc":"2.0","id":0,"method":"m","params":{}})");
  EXPECT_EQ(encode_notification("n", "[]"), R"({"jsonrpc":"2.0","method":"n","params":[]})");
}

}  // namespace
}  // namespace qel::lsp
