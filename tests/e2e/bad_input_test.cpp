// Hostile bytes on standard input: each ends the way the protocol prescribes, and what came
// before it is still answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_session.hpp"
#include "server_process.hpp"

namespace qel::e2e {
namespace {

// Every message the server writes until its output ends.
std::vector<std::string> read_to_end(ServerProcess& server) {
  // Starts from the messages that earlier waits passed over, so nothing already read is lost, then
  // reads on until read_message yields nothing within its wait, which after stdin is closed means
  // the server's output has ended.
  std::vector<std::string> out(server.skipped().begin(), server.skipped().end());
  while (auto m = server.read_message(60s)) out.push_back(std::move(*m));
  return out;
}

// nested_arrays(3) gives "[[[]]]": the text stays valid JSON and its only fault is depth, so a
// refusal of it shows that depth alone is caught.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A well-formed request, then bytes that break the stream: the request is answered, the break is
// answered with a null id, and the process ends with status 0 at the end of input.
TEST(BadInput, BrokenStreamEndsServingAfterAnsweringWhatCameBefore) {
  struct Case {
    const char* name;
    std::string tail;
    // The code expected on the null-id answer: -32700 (parse error) for bytes that never become
    // parsed JSON, -32600 (invalid request) for parsed JSON that is not a message.
    long long code;
    const char* log;  // after "failed to decode message: "
  };
  // A hover request cut off before its params, so a declared length it cannot fill leaves the read
  // waiting until input ends.
  const std::string huge_body_start = R"({"jsonrpc":"2.0","id":99,"method":"textDocument/hover","params":)";
  // The two 20-digit lengths straddle the 64-bit limit: 18446744073709551615 is 2^64−1 and still
  // parses as a length, while one more is refused as a length, so the two cases expect different
  // log lines.
  const Case cases[] = {
      {"huge Content-Length, then end of input", "Content-Length: 1000000000000\r\n\r\n" + huge_body_start, -32700,
       "failed to encode response: bytes remaining on stream"},
      {"largest Content-Length, then end of input", "Content-Length: 18446744073709551615\r\n\r\n{", -32700,
       "failed to encode response: bytes remaining on stream"},
      {"Content-Length beyond 64 bits", "Content-Length: 18446744073709551616\r\n\r\n{}", -32700,
       "unable to parse content length: "},
      {"negative Content-Length", "Content-Length: -1\r\n\r\n{}", -32700, "unable to parse content length: "},
      {"truncated body", "Content-Length: 200\r\n\r\n" + huge_body_start + "{}", -32700,
       "failed to encode response: bytes remaining on stream"},
      {"header block cut short", "Content-Length: 12\r\n", -32700,
       "failed to encode response: bytes remaining on stream"},
      {"bare newlines", "Content-Length: 2\n\n{}", -32700, "failed to parse headers: "},
      {"header line that never ends", "Content-Length: 2" + std::string(1 << 20, ' '), -32700,
       "failed to parse headers: "},
      {"invalid UTF-8 body", R"({"jsonrpc":"2.0","method":"x","params":")" + std::string("\xC0\xAF\xFF") + "\"}",
       -32700, "request contains invalid UTF8: "},
      {"lone surrogate escaped in JSON", R"({"jsonrpc":"2.0","method":"x","params":"\udc00"})", -32700,
       "unable to parse JSON body: "},
      {"NUL bytes in the body", std::string("{\"jsonrpc\":\"2.0\",\0\0\0}", 20), -32700, "unable to parse JSON body: "},
      {"JSON nested 100 000 deep", nested_arrays(100000), -32700, "unable to parse JSON body: "},
      {"parameters nested 100 000 deep",
       R"({"jsonrpc":"2.0","id":98,"method":"textDocument/hover","params":)" + nested_arrays(100000) + "}", -32700,
       "unable to parse JSON body: "},
      {"an editor's answer nested 100 000 deep", R"({"jsonrpc":"2.0","id":0,"result":)" + nested_arrays(100000) + "}",
       -32700, "unable to parse JSON body: "},
      {"JSON that is no message", "[1,2,3]", -32600, "unable to parse JSON body: "},
  };
  // Each case gets a fresh repository and server process, because a broken stream ends serving and
  // the process with it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir t;
    const auto root = write_small_repo(t);
    const auto uri = file_uri(root / SOURCE_FILE);
    ServerProcess server;
    start_session(server);
    server.send(did_open(uri, SOURCE_TEXT));
    // Publications that come after the input broke are not written; this one comes before.
    ASSERT_TRUE(server.read_until([](const std::string& m) { return is_method(m, "textDocument/publishDiagnostics"); },
                                  60s));
    // Request 7 goes out before the break; the checks below need exactly one answer to it, which
    // shows that input before the break is still served.
    server.send(request(7, "textDocument/hover", params_at(uri, 1, 10)));
    // A body is framed as its own message; raw tails already carry their header.
    if (c.tail.starts_with("Content-Length")) {
      server.send_raw(c.tail);
    } else {
      server.send(c.tail);
    }
    // End of input is what completes several cases, whose declared length or header waits for
    // bytes that never come; it also lets the process exit.
    server.close_stdin();

    const auto messages = read_to_end(server);
    int hover_answers = 0, null_id_errors = 0;
    for (const auto& m : messages) {
      Json j(m);
      if (is_response_to(m, 7)) {
        ++hover_answers;
        EXPECT_NE(j.str("/result/contents/value").find("AUTH-1"), std::string::npos) << m;
      } else if (j.has("/id") && j.minified("/id") == "null") {
        ++null_id_errors;
        EXPECT_EQ(j.num("/error/code"), c.code) << m;
      } else if (!j.has("/method")) {
        ADD_FAILURE() << "unexpected answer " << m;
      }
    }
    EXPECT_EQ(hover_answers, 1);
    EXPECT_EQ(null_id_errors, 1);
    EXPECT_EQ(server.wait_exit(60s), 0) << server.stderr_text();
    EXPECT_NE(server.stderr_text().find(std::string("failed to decode message: ") + c.log), std::string::npos)
        << server.stderr_text();
  }
}

// Positions at the very end of the 32-bit range (and beyond it) in every request that takes one.
TEST(BadInput, ExtremePositionsInEveryRequest) {
  testing::TempDir t;
  const auto root = write_small_repo(t);
  const auto source = file_uri(root / SOURCE_FILE);
  const auto spec = file_uri(root / SPEC_FILE);
  ServerProcess server;
  start_session(server);
  server.send(did_open(source, SOURCE_TEXT));
  server.send(did_open(spec, "- [ ] **AUTH-1**: users log in\n\xF0\x9F\x98\x80 **AUTH-2**\n"));

  struct Method {
    const char* name;
    std::string extra;
  };
  const Method methods[] = {
      {"textDocument/hover", ""},
      {"textDocument/definition", ""},
      {"textDocument/references", R"("context":{"includeDeclaration":true})"},
      {"textDocument/completion", ""},
      {"textDocument/prepareRename", ""},
      {"textDocument/rename", R"("newName":"AUTH-100")"},
  };
  // MAX is 2^32−1, the largest 32-bit unsigned value; the in_range pairs sit at or just below it,
  // while the out_of_range pairs go one past it or below zero.
  const long long MAX = 4294967295LL;
  const std::pair<long long, long long> in_range[] = {{MAX, MAX}, {0, MAX}, {MAX, 0}, {1, MAX}, {2, MAX - 1}};
  const std::pair<long long, long long> out_of_range[] = {{MAX + 1, 0}, {0, MAX + 1}, {-1, 0}, {0, -1}};

  // Ids only increase from 100, so each wait matches the answer to the request just sent and
  // nothing else.
  long long id = 100;
  for (const auto& method : methods) {
    for (const auto& uri : {source, spec}) {
      for (const auto& [line, character] : in_range) {
        SCOPED_TRACE(std::string(method.name) + " " + uri + " " + std::to_string(line) + ":" +
                     std::to_string(character));
        server.send(request(++id, method.name, params_at(uri, line, character, method.extra)));
        const auto answer = server.read_until([&](const std::string& m) { return is_response_to(m, id); }, 20s);
        ASSERT_TRUE(answer);
        // A result (a cursor past the end of a line may still complete it), or a refused rename.
        const auto code = error_code(Json(*answer));
        // Rename alone may be refused with -32602 (invalid params); every other method must answer
        // these positions without an error.
        if (std::string_view(method.name) == "textDocument/rename") {
          EXPECT_TRUE(!code || *code == -32602) << *answer;
        } else {
          EXPECT_EQ(code, std::nullopt) << *answer;
        }
      }
      // Positions outside the 32-bit unsigned range must be refused as invalid params by every
      // method, whichever document they name.
      for (const auto& [line, character] : out_of_range) {
        server.send(request(++id, method.name, params_at(uri, line, character, method.extra)));
        const auto answer = server.read_until([&](const std::string& m) { return is_response_to(m, id); }, 20s);
        ASSERT_TRUE(answer);
        EXPECT_EQ(error_code(Json(*answer)), -32602) << *answer;
      }
    }
  }

  // The session is intact: the ordinary question still gets its ordinary answer.
  server.send(request(++id, "textDocument/hover", params_at(source, 1, 10)));
  const auto hover = server.read_until([&](const std::string& m) { return is_response_to(m, id); }, 20s);
  ASSERT_TRUE(hover);
  EXPECT_NE(Json(*hover).str("/result/contents/value").find("AUTH-1"), std::string::npos) << *hover;
  // end_session is expected to return exit status 0.
  EXPECT_EQ(end_session(server, ++id), 0) << server.stderr_text();
}

// Document URIs of every form, before and after the repository is known: each notification is
// handled or dropped, each request answered, and the real document keeps being served.
TEST(BadInput, DocumentUrisOfEveryForm) {
  struct Form {
    std::string uri;
    // Whether the server accepts the URI at all; requests on a form that does not decode must be
    // refused with -32602.
    bool decodes;
  };
  // 200 000 characters, used both as a path segment and as a host name.
  const std::string long_name(200000, 'a');
  const std::vector<Form> forms = {
      {"untitled:Untitled-1", true},
      {"http://example.com/src/a.rs", true},
      {"https://user:pw@[::1]:8080/a.rs?q#f", true},
      {"file://remote-host/share/a.rs", true},
      {"file://localhost/etc/hostname", true},
      {"file:relative/a.rs", true},
      {"FILE:///A/../../b/./c.rs", true},
      {"file:///", true},
      {"file:///%FF%FE/a.rs", true},
      {"file:///a/%00/b.rs", true},
      {"file:///a%2Fb/c.rs", true},
      {"file:///C:/Users/a.rs", true},
      {"file:///tmp/space%20and%20%C3%A9.rs", true},
      {"data:text/plain,@spec%20AUTH-1", true},
      {"javascript:alert(1)", true},
      {"file:///" + long_name + ".rs", true},
      {"file:///" + std::string(5000, 'd') + "/" + std::string(5000, 'e'), true},
      {"http://" + std::string(300, 'h') + ".example/", true},
      {"http://" + long_name + "/", true},
      {"http://xn--a.\xC3\x9F/", false},
      {"http://ex%00ample/a.rs", false},
      {"relative/a.rs", false},
      {"", false},
      {"not a uri", false},
      {"http://[::1/a.rs", false},
      {"file://exa mple/a.rs", false},
      {"http://host:99999/a.rs", false},
  };
  testing::TempDir t;
  const auto root = write_small_repo(t);
  const auto source = file_uri(root / SOURCE_FILE);
  ServerProcess server;
  start_session(server);

  long long id = 100;
  int diagnostics_expected = 0;
  // Opens the form, sends three requests on it and closes it; snapshot_held says whether the real
  // document has already given the server a repository, which decides what is expected.
  auto exercise = [&](const Form& form, bool snapshot_held) {
    SCOPED_TRACE(form.uri.substr(0, 80));
    server.send(did_open(form.uri, SOURCE_TEXT));
    // A decodable document gets a publication on open only once a snapshot is held; before that
    // there is no repository to diagnose it against.
    if (form.decodes && snapshot_held) ++diagnostics_expected;
    const std::pair<const char*, std::string> requests[] = {
        {"textDocument/hover", params_at(form.uri, 1, 10)},
        {"textDocument/references", params_at(form.uri, 1, 10, R"("context":{"includeDeclaration":false})")},
        {"textDocument/rename", params_at(form.uri, 1, 10, R"("newName":"AUTH-7")")},
    };
    for (const auto& [method, params] : requests) {
      server.send(request(++id, method, params));
      const auto answer = server.read_until([&](const std::string& m) { return is_response_to(m, id); }, 60s);
      ASSERT_TRUE(answer) << method;
      const auto code = error_code(Json(*answer));
      // With a snapshot held, the answers for decodable forms are not checked beyond their
      // arrival.
      if (!form.decodes) {
        EXPECT_EQ(code, -32602) << *answer;
      } else if (!snapshot_held) {
        EXPECT_EQ(code, std::nullopt) << *answer;
      }
    }
    server.send(notification("textDocument/didClose", R"({"textDocument":{"uri":)" + json_string(form.uri) + "}}"));
    // Each decodable close publishes an empty list, whether or not a snapshot is held.
    if (form.decodes) ++diagnostics_expected;
  };

  // First pass: no repository is known yet, so decodable forms must answer without error.
  for (const auto& form : forms) exercise(form, false);
  // Opening the real source starts discovery; the wait below takes its publication, so that one is
  // not counted at the end.
  server.send(did_open(source, SOURCE_TEXT));
  ASSERT_TRUE(server.read_until(
      [&](const std::string& m) {
        Json j(m);
        return j.str("/method") == "textDocument/publishDiagnostics" && j.str("/params/uri") == source;
      },
      60s))
      << server.stderr_text();
  // Second pass: the held snapshot now serves every decodable form, so each open publishes too.
  for (const auto& form : forms) exercise(form, true);

  // The real document is still served, and every publication came out.
  server.send(request(++id, "textDocument/hover", params_at(source, 1, 10)));
  const auto hover = server.read_until([&](const std::string& m) { return is_response_to(m, id); }, 20s);
  ASSERT_TRUE(hover);
  EXPECT_NE(Json(*hover).str("/result/contents/value").find("AUTH-1"), std::string::npos) << *hover;
  EXPECT_EQ(end_session(server, ++id), 0) << server.stderr_text();
  int diagnostics = 0;
  // Publications are passed over while waiting for answers, so they are counted among the skipped
  // messages and must match the number expected from both passes.
  for (const auto& m : server.skipped()) diagnostics += is_method(m, "textDocument/publishDiagnostics") ? 1 : 0;
  EXPECT_EQ(diagnostics, diagnostics_expected);
}

}  // namespace
}  // namespace qel::e2e
