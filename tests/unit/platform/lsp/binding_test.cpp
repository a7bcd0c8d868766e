#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"

namespace qel::lsp::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

template <class T>
using Reply = asio::awaitable<std::expected<T, LspError>>;

// Members of the shapes a server binds: a request taking its params by reference, a notification
// taking them by value, a request without params.
struct Target {
  std::vector<std::string> texts;

  Reply<std::string> echo(const WorkspaceSymbolParams& params) { co_return params.query; }
  asio::awaitable<void> keep(DidOpenTextDocumentParams params) {
    texts.push_back(std::move(params.text_document.text));
    co_return;
  }
  Reply<std::nullptr_t> nothing(const NoParams&) { co_return nullptr; }
};

TEST(Bind, MemberSignatureGivesParamsAndAnswer) {
  Harness h;
  auto target = std::make_shared<Target>();
  std::weak_ptr<Target> alive = target;
  h.service.bind("test/echo", target, &Target::echo);
  h.service.bind("test/keep", target, &Target::keep);
  h.service.bind("test/nothing", target, &Target::nothing);
  target.reset();  // the routes keep it
  h.start();
  h.initialize();

  h.send(request("1", "test/echo", R"({"query":"a\"b"})"));
  h.send(notification("test/keep", R"({"textDocument":{"uri":"file:///a","languageId":"x","version":1,"text":"t"}})"));
  h.send(request("2", "test/nothing"));
  EXPECT_THAT(h.output(), ElementsAre(result("1", R"("a\"b")"), result("2", "null")));
  ASSERT_FALSE(alive.expired());
  EXPECT_THAT(alive.lock()->texts, ElementsAre("t"));

  // A request method sent as a notification is dropped; a notification method with an id is
  // refused; params are checked against the member's parameter type.
  h.send(notification("test/echo", R"({"query":""})"));
  h.send(request("3", "test/keep", R"({"textDocument":{"uri":"file:///a","languageId":"x","version":1,"text":"u"}})"));
  h.send(request("4", "test/nothing", "{}"));
  h.send(request("5", "test/echo", R"({"query":1})"));
  EXPECT_THAT(h.output(), ElementsAre(error("3", -32600, "Invalid request"),
                                      error("4", -32602, "Unexpected params: {}"),
                                      error("5", -32602, "invalid type: expected string, found integer at `params.query`")));
  EXPECT_THAT(alive.lock()->texts, ElementsAre("t"));
}

}  // namespace
}  // namespace qel::lsp::testing
