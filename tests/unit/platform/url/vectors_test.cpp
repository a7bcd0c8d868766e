// The shared web-platform-tests vectors, every entry a row: parse (against its base) and compare
// each URL getter byte for byte, or expect failure.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/utf8.hpp"
#include "platform/url/url.hpp"
#include "support/testing.hpp"

namespace {

using qel::url::Url;

using KnownDifferences = std::map<std::string, std::string, std::less<>>;

// Entries whose expectation rests on IDNA mapping data newer than the ICU we build against (ICU 72
// carries Unicode 15.0; these vectors follow UTS #46 for Unicode 16). Each is keyed by input and
// gives its reason. An entry listed here that passes is reported, so the list cannot go stale
// when ICU is upgraded.
const KnownDifferences URLTESTDATA_KNOWN = {};

// Lookup compares bytes, so each key must equal the input exactly as read from toascii.json.
const KnownDifferences TOASCII_KNOWN = {
    {"look\u180Eout.net", "U+180E became ignored (mapped to nothing) after Unicode 15.0; ICU 72 disallows it"},
    {"look\u206Bout.net", "U+206B became ignored (mapped to nothing) after Unicode 15.0; ICU 72 disallows it"},
    {"\u04C0.com", "U+04C0 became valid after Unicode 15.0 (lower-cased to U+04CF); ICU 72 disallows it"},
    {"\U0002F868.com", "U+2F868 became mapped to U+36FC after Unicode 15.0; ICU 72 disallows it"},
    {"\u2183.com", "U+2183 became mapped to U+2184 after Unicode 15.0; ICU 72 disallows it"},
    {"\u1E9E.com", "U+1E9E maps to U+00DF since Unicode 16.0; ICU 72 maps it to \"ss\""},
    {"\u1E9E.foo.com", "U+1E9E maps to U+00DF since Unicode 16.0; ICU 72 maps it to \"ss\""},
};

// On a load failure this records the problem and returns an empty buffer, leaving the caller's
// ASSERT on parsing to stop the test.
simdjson::padded_string read_vectors(const char* name) {
  const auto file = qel::testing::testdata_dir() / "url" / name;
  simdjson::padded_string json;
  if (simdjson::padded_string::load(file.string()).get(json) != simdjson::SUCCESS) {
    ADD_FAILURE() << "cannot read " << file;
  }
  return json;
}

std::string shown(std::string_view bytes) { return qel::utf8::quoted(bytes); }

// These build the web URL API's getter strings from the accessors. hostname is "" without a host,
// and host appends ":port" only when a port is present.
std::string hostname(const Url& url) { return url.host() ? std::string(url.host()->text) : std::string(); }
std::string port(const Url& url) { return url.port() ? std::to_string(*url.port()) : std::string(); }
std::string host(const Url& url) { return url.port() ? hostname(url) + ":" + port(url) : hostname(url); }
std::string search(const Url& url) {
  return url.query() && !url.query()->empty() ? "?" + std::string(*url.query()) : std::string();
}
std::string hash(const Url& url) {
  return url.fragment() && !url.fragment()->empty() ? "#" + std::string(*url.fragment()) : std::string();
}

// Every difference between the expected getters and the URL's, one per line; empty when equal.
std::string compare(simdjson::dom::object expected, const Url& url) {
  // protocol carries its trailing colon, for example "https:", to match the vectors' form.
  const std::pair<const char*, std::string> actual[] = {
      {"href", std::string(url.href())},
      {"protocol", std::string(url.scheme()) + ":"},
      {"username", std::string(url.username())},
      {"password", std::string(url.password())},
      {"host", host(url)},
      {"hostname", hostname(url)},
      {"port", port(url)},
      {"pathname", std::string(url.path_component())},
      {"search", search(url)},
      {"hash", hash(url)},
  };
  std::string diff;
  for (const auto& [key, value] : actual) {
    std::string_view want;
    // Keys missing from the entry, or not holding a string, are skipped, so such a getter goes
    // unchecked rather than failing.
    if (expected[key].get_string().get(want) != simdjson::SUCCESS) continue;
    if (want != value) diff += std::string("  ") + key + ": want " + shown(want) + ", got " + shown(value) + "\n";
  }
  return diff;
}

// Tally keeps only a reference to its list of known differences, which must outlive it; both lists
// are namespace-level constants.
struct Tally {
  explicit Tally(const KnownDifferences& differences) : known_differences(differences) {}

  const KnownDifferences& known_differences;
  int entries = 0;
  int passed = 0;
  int known = 0;
  std::string failures;

  // There are three outcomes. A pass counts, but a passing entry that is still listed as known is
  // reported; a listed failure only counts as known; any other failure adds its name and problem
  // lines.
  void record(const std::string& name, std::string_view input, const std::string& problem) {
    ++entries;
    const auto known_entry = known_differences.find(input);
    if (problem.empty()) {
      ++passed;
      if (known_entry != known_differences.end()) failures += name + "\n  passes now; drop it from the known differences\n";
    } else if (known_entry != known_differences.end()) {
      ++known;
    } else {
      failures += name + "\n" + problem;
    }
  }
};

TEST(UrlVectors, ParserMatchesUrlTestData) {
  QEL_SKIP_WITHOUT_TESTDATA("url/urltestdata.json");
  const auto json = read_vectors("urltestdata.json");
  simdjson::dom::parser parser;
  simdjson::dom::array doc;
  ASSERT_EQ(parser.parse(json).get_array().get(doc), simdjson::SUCCESS);
  Tally tally{URLTESTDATA_KNOWN};
  for (const auto item : doc) {
    simdjson::dom::object test;
    if (item.get_object().get(test) != simdjson::SUCCESS) continue;  // comment strings
    const std::string_view input = test["input"].get_string();
    std::string_view base_text;
    // A missing or null base reads as "no base" and is passed to parse as nullptr.
    const bool has_base = test["base"].get_string().get(base_text) == simdjson::SUCCESS;
    const std::string name =
        "Parsing: " + shown(input) + " against " + (has_base ? shown(base_text) : std::string("no base"));

    bool expect_failure = false;
    // When the "failure" key is absent, the entry expects success.
    if (test["failure"].get_bool().get(expect_failure) != simdjson::SUCCESS) expect_failure = false;
    std::optional<Url> base;
    if (has_base) {
      auto parsed_base = qel::url::parse(base_text);
      if (parsed_base) {
        base = std::move(*parsed_base);
      }
    }
    if (has_base && !base) {
      // A base that fails to parse fails the whole entry, which must then expect failure.
      tally.record(name, input, expect_failure ? "" : "  the base fails to parse\n");
      continue;
    }
    // The href readback only runs when every getter already matches, so each entry reports at most
    // one kind of problem.
    const auto url = qel::url::parse(input, base ? &*base : nullptr);
    std::string problem;
    if (expect_failure) {
      if (url) problem = "  want failure, got " + shown(url->href()) + "\n";
    } else if (!url) {
      problem = "  want success, got failure: " + std::string(qel::url::message(url.error())) + "\n";
    } else {
      problem = compare(test, *url);
      // Stored keys are hrefs, so an href must read back as itself.
      const auto again = qel::url::parse(url->href());
      if (problem.empty() && (!again || again->href() != url->href())) {
        problem = "  the href does not read back as itself: " + (again ? shown(again->href()) : std::string("failure")) + "\n";
      }
    }
    tally.record(name, input, problem);
  }
  // The summary is printed even when everything passes, so the counts of passed and known entries
  // show up in the test log.
  std::cout << "urltestdata.json: " << tally.passed << " of " << tally.entries << " entries pass, " << tally.known
            << " known differences\n";
  EXPECT_EQ(tally.failures, "");
  // This guards against a vectors file that parsed as an empty array and would otherwise pass
  // vacuously.
  EXPECT_GT(tally.entries, 0);
}

// Each input is put in as the host of an https URL. Success needs host and hostname both equal to
// output, which also proves no port was kept, and the "/x" path left untouched.
TEST(UrlVectors, HostParserMatchesToAscii) {
  QEL_SKIP_WITHOUT_TESTDATA("url/toascii.json");
  const auto json = read_vectors("toascii.json");
  simdjson::dom::parser parser;
  simdjson::dom::array doc;
  ASSERT_EQ(parser.parse(json).get_array().get(doc), simdjson::SUCCESS);
  Tally tally{TOASCII_KNOWN};
  for (const auto item : doc) {
    simdjson::dom::object test;
    if (item.get_object().get(test) != simdjson::SUCCESS) continue;
    const std::string_view input = test["input"].get_string();
    std::string_view output;
    // An output that is null or absent fails get_string, which marks the entry as expecting
    // failure.
    const bool expect_success = test["output"].get_string().get(output) == simdjson::SUCCESS;
    const std::string name = "ToASCII: " + shown(input);

    const auto url = qel::url::parse("https://" + std::string(input) + "/x");
    std::string problem;
    if (!expect_success) {
      if (url) problem = "  want failure, got " + shown(url->href()) + "\n";
    } else if (!url) {
      problem = "  want " + shown(output) + ", got failure: " + std::string(qel::url::message(url.error())) + "\n";
    } else {
      const std::string want_href = "https://" + std::string(output) + "/x";
      if (host(*url) != output || hostname(*url) != output || url->path_component() != "/x" ||
          url->href() != want_href) {
        problem = "  want " + shown(want_href) + ", got " + shown(url->href()) + "\n";
      }
    }
    tally.record(name, input, problem);
  }
  std::cout << "toascii.json: " << tally.passed << " of " << tally.entries << " entries pass, " << tally.known
            << " known differences\n";
  EXPECT_EQ(tally.failures, "");
  EXPECT_GT(tally.entries, 0);
}

}  // namespace
