// What callers rely on beyond the shared vectors: the accessors' null-versus-empty distinctions,
// error reasons, the undecoded path component, odd bytes in the input, and use from many threads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/url/url.hpp"

namespace {

using qel::url::HostKind;
using qel::url::ParseError;
using qel::url::Url;

// Parses text or records a non-fatal failure. On failure it returns the URL parsed from
// "invalid:", so the caller keeps running and its later expectations report against that URL
// instead of crashing.
Url parsed(std::string_view text, const Url* base = nullptr) {
  auto url = qel::url::parse(text, base);
  if (!url) {
    ADD_FAILURE() << "cannot parse " << text << ": " << qel::url::message(url.error());
    return *qel::url::parse("invalid:");
  }
  return *url;
}

// Special schemes lower-case and Punycode their domains and normalise IPv4 forms. For example,
// 0x7f.1 takes 127 as its first part and lets the last part 1 fill the remaining three bytes,
// giving 127.0.0.1. A non-special scheme keeps even a dotted quad as an opaque host. For file, an
// empty host and "localhost" both become an Empty host, while "sc:/x" and mailto have no host at
// all.
TEST(UrlParse, HostKindsAndPresence) {
  struct Row {
    const char* input;
    std::optional<HostKind> kind;  // nullopt: no host at all
    const char* host;
  };
  const Row rows[] = {
      {"https://EXAMPLE.com/", HostKind::Domain, "example.com"},
      {"http://b\xC3\xBC" "cher.de/", HostKind::Domain, "xn--bcher-kva.de"},
      {"http://0x7f.1/", HostKind::Ipv4, "127.0.0.1"},
      {"http://[0:0::1]/", HostKind::Ipv6, "[::1]"},
      {"sc://Opaque.Host/", HostKind::Opaque, "Opaque.Host"},
      {"sc://1.2.3.4/", HostKind::Opaque, "1.2.3.4"},
      {"file:///etc", HostKind::Empty, ""},
      {"file://localhost/etc", HostKind::Empty, ""},
      {"sc:///x", HostKind::Empty, ""},
      {"sc:/x", std::nullopt, ""},
      {"mailto:a@b", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    const Url url = parsed(row.input);
    // Presence is compared first. An ASSERT inside the loop ends the whole test, so the
    // dereferences below never touch an absent host.
    ASSERT_EQ(url.host().has_value(), row.kind.has_value());
    if (row.kind) {
      EXPECT_EQ(url.host()->kind, *row.kind);
      EXPECT_EQ(url.host()->text, row.host);
    }
  }
}

// Each optional accessor tells "not written" apart from "written but empty", and href keeps the
// bare "?" and "#" markers of the empty case.
TEST(UrlParse, ComponentsKeepAbsentApartFromEmpty) {
  const Url bare = parsed("http://h/p");
  EXPECT_FALSE(bare.query());
  EXPECT_FALSE(bare.fragment());
  EXPECT_FALSE(bare.port());

  const Url empty = parsed("http://h/p?#");
  ASSERT_TRUE(empty.query());
  ASSERT_TRUE(empty.fragment());
  EXPECT_EQ(*empty.query(), "");
  EXPECT_EQ(*empty.fragment(), "");
  EXPECT_EQ(empty.href(), "http://h/p?#");

  // The scheme is lower-cased, and dot segments go in order: /a/./b/../c drops "." to give
  // /a/b/../c, then ".." removes b, leaving /a/c.
  const Url full = parsed("HTTPS://u:p@h:8443/a/./b/../c?q=1#f");
  EXPECT_EQ(full.scheme(), "https");
  EXPECT_TRUE(full.is_special());
  EXPECT_EQ(full.username(), "u");
  EXPECT_EQ(full.password(), "p");
  EXPECT_EQ(full.port(), 8443);
  EXPECT_EQ(full.path_component(), "/a/c");
  EXPECT_EQ(full.query(), "q=1");
  EXPECT_EQ(full.fragment(), "f");

  EXPECT_FALSE(parsed("https://h:443/").port());  // the default port is dropped
  // "data:," has no slash after the colon, so its path is opaque; "sc:/x" starts its path with "/"
  // and so is a list of segments.
  EXPECT_TRUE(parsed("data:,x").has_opaque_path());
  EXPECT_FALSE(parsed("sc:/x").has_opaque_path());
}

// Each row names the specific ParseError reason, and a base that itself has an opaque path
// (mailto) still leaves a relative input unresolvable.
TEST(UrlParse, FailuresSayWhy) {
  struct Row {
    const char* input;
    const char* base;
    ParseError error;
  };
  const Row rows[] = {
      {"docs/a.md", nullptr, ParseError::RelativeWithoutBase},
      {"x", "mailto:a@b", ParseError::RelativeWithoutBase},
      {"http://h:65536/", nullptr, ParseError::InvalidPort},
      {"http://h:8o/", nullptr, ParseError::InvalidPort},
      {"http://:80/x", nullptr, ParseError::MissingHost},
      {"http://?q", nullptr, ParseError::MissingHost},
      {"http://user@/x", nullptr, ParseError::MissingHost},
      {"http://1.2.3.256/", nullptr, ParseError::InvalidIpv4},
      {"http://[1::2::3]/", nullptr, ParseError::InvalidIpv6},
      {"http://a<b/", nullptr, ParseError::ForbiddenHostCodePoint},
      {"sc://a b/", nullptr, ParseError::ForbiddenHostCodePoint},
      {"http://\xE2\x80\x8D.com/", nullptr, ParseError::InvalidDomain},  // a lone joiner
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    std::optional<Url> base;
    if (row.base != nullptr) base = parsed(row.base);
    // The optional base outlives this call, so passing its address is valid; rows without a base
    // pass nullptr.
    const auto url = qel::url::parse(row.input, base ? &*base : nullptr);
    // gtest evaluates the streamed message only when the assertion fails, which is exactly when
    // url holds a value, so this dereference is reached only then.
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error(), row.error);
  }
  EXPECT_EQ(qel::url::message(ParseError::RelativeWithoutBase), "relative URL without a base");
  EXPECT_EQ(qel::url::message(ParseError::InvalidPort), "invalid port number");
}

// The path comes back exactly as serialised: existing escapes such as %2D stay undecoded and a raw
// space becomes %20. The scheme is lower-cased but the path's case is kept, and an opaque path has
// no leading "/".
TEST(UrlParse, PathComponentIsTheUndecodedPath) {
  struct Row {
    const char* input;
    const char* path;
  };
  const Row rows[] = {
      {"file:///r/docs/a-specs.md", "/r/docs/a-specs.md"},
      {"file:///r/docs/a-specs.md?x=1#top", "/r/docs/a-specs.md"},
      {"file:///r/docs/a%2Dspecs.md", "/r/docs/a%2Dspecs.md"},
      {"file:///r/my%20docs/a b.md", "/r/my%20docs/a%20b.md"},
      {"FILE:///R/Docs/../A-SPECS.MD", "/R/A-SPECS.MD"},
      {"untitled:Untitled-1", "Untitled-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(parsed(row.input).path_component(), row.path);
  }
}

TEST(UrlParse, OddInputBytes) {
  // Bytes that are not UTF-8 read as U+FFFD, as a browser's string would hold them.
  EXPECT_EQ(parsed("file:///a\xFF" "b").href(), "file:///a%EF%BF%BDb");
  // Tabs and newlines vanish anywhere; surrounding controls and spaces are trimmed.
  EXPECT_EQ(parsed(" \x01 fi\tle:///a\nb \x1F").href(), "file:///ab");
  // A NUL is data, not an end.
  EXPECT_EQ(parsed(std::string_view("sc:/a\0b", 7)).href(), "sc:/a%00b");
  // Empty input has no scheme and no base, so it cannot parse.
  EXPECT_FALSE(qel::url::parse("").has_value());
}

// "../src/b.cpp" drops a.md, then ".." climbs out of docs, giving /C:/repo/src/b.cpp without the
// base's query or fragment. "#g" keeps path and query and replaces only the fragment.
TEST(UrlParse, ResolvesAgainstABase) {
  const Url base = parsed("file:///C:/repo/docs/a.md?q#f");
  EXPECT_EQ(parsed("../src/b.cpp", &base).href(), "file:///C:/repo/src/b.cpp");
  EXPECT_EQ(parsed("/x", &base).href(), "file:///C:/x");  // the drive survives a rooted path
  EXPECT_EQ(parsed("#g", &base).href(), "file:///C:/repo/docs/a.md?q#g");
  EXPECT_EQ(parsed("https://h/x", &base).href(), "https://h/x");
}

TEST(UrlParse, SafeFromManyThreads) {
  // Each thread parses with its own scratch space and all share one IDNA instance; results made
  // on one thread first are the reference.
  std::vector<std::string> inputs;
  // References are produced on this thread before any worker starts, so workers only read inputs
  // and expected.
  std::vector<std::string> expected;
  for (int t = 0; t < 8; ++t) {
    // Two inputs per value of t give 16 inputs in all, half of them needing IDNA and half needing
    // dot-segment removal and escaping.
    inputs.push_back("http://b\xC3\xBC" "cher" + std::to_string(t) + ".de/p?" + std::to_string(t));
    inputs.push_back("file:///tmp/x" + std::to_string(t) + "/a%20b/../c");
  }
  for (const auto& input : inputs) expected.emplace_back(parsed(input).href());

  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // t is captured by value. Each thread writes only its own mismatches slot, so the counters
    // need no locking.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          // Offsetting by t makes threads parse different inputs at the same moment: 100 rounds of
          // 16 gives 1600 parses per thread.
          const auto url = qel::url::parse(inputs[(i + t) % inputs.size()]);
          if (!url || url->href() != expected[(i + t) % inputs.size()]) ++mismatches[t];
        }
      }
    });
  }
  // Joining before reading the counters makes every thread's writes visible to this thread.
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
