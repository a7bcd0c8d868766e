// File paths to URLs and back, for the platform we run on through the public functions and for
// Windows through its rule set directly.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/url/record.hpp"
#include "platform/url/url.hpp"
#include "support/testing.hpp"

namespace {

using qel::url::Url;

Url parsed(std::string_view text) {
  auto url = qel::url::parse(text);
  if (!url) {
    ADD_FAILURE() << "cannot parse " << text;
    return *qel::url::parse("invalid:");
  }
  return *url;
}

struct ToPathRow {
  const char* url;
  std::optional<std::string> path;
};

TEST(ToFilePath, PosixRules) {
  const ToPathRow rows[] = {
      {"file:///home/u/a%20b.md", "/home/u/a b.md"},
      {"file:///a/%25/b", "/a/%/b"},
      {"file:///a/100%/b%zz", "/a/100%/b%zz"},  // "%" without two hex digits stays
      {"file:///a/%23%3F", "/a/#?"},
      {"file:///a/b?q=1#frag", "/a/b"},
      {"file:///caf%C3%A9", "/caf\xC3\xA9"},
      {"file:///x%FF%FE", "/x\xFF\xFE"},  // not UTF-8, still a POSIX name
      {"file:///a/b/", "/a/b/"},
      {"file:///", "/"},
      {"file:///tmp/ab:", "/tmp/ab:"},  // no slash appended after a drive-like last segment
      {"file:///C:/x", "/C:/x"},
      {"file://localhost/etc/hosts", "/etc/hosts"},
      {"file://LOCALHOST/etc/hosts", "/etc/hosts"},
      {"http://localhost/a", "/a"},  // any scheme with no other host
      {"http://user:pw@LocalHost:8080/a?q#f", "/a"},
      {"vscode-remote:/a/b", "/a/b"},
      {"sc://localhost/a", "/a"},
      {"sc://LOCALHOST/a", std::nullopt},  // an opaque host keeps its case
      {"file://server/share/x", std::nullopt},  // no network paths on POSIX
      {"file://127.0.0.1/x", std::nullopt},
      {"http://example.com/a", std::nullopt},
      {"untitled:Untitled-1", std::nullopt},
      {"sc://localhost", std::nullopt},  // no path at all
      {"file:///a%2Fb", std::nullopt},   // one name holding a separator
      {"file:///a%00b", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(qel::url::detail::posix_path_from_url(parsed(row.url)), row.path);
  }
}

TEST(ToFilePath, WindowsRules) {
  const ToPathRow rows[] = {
      {"file:///C:/a%20b/c.md", "C:\\a b\\c.md"},
      {"file:///c%3A/x", "c:\\x"},
      {"file:///d%3a/x", "d:\\x"},
      {"file:///C:", "C:\\"},
      {"file:///C:/", "C:\\"},
      {"file://localhost/C:/x?q#f", "C:\\x"},
      {"vscode-remote:/C:/x", "C:\\x"},
      {"file://server/share/x%20y", "\\\\server\\share\\x y"},
      {"http://server/share/x", std::nullopt},  // network paths only for file URLs
      {"file:///a/b", std::nullopt},            // no drive
      {"file:///CC:/b", std::nullopt},
      {"file:///C:/%FF", std::nullopt},  // a segment that is not UTF-8
      {"file:///C:/a%5Cb", std::nullopt},
      {"sc:///C:/a\\b", std::nullopt},
      {"untitled:C:/x", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(qel::url::detail::windows_path_from_url(parsed(row.url)), row.path);
  }
}

struct FromPathRow {
  const char* path;
  std::optional<std::string> href;
};

TEST(FromFilePath, PosixRules) {
  const FromPathRow rows[] = {
      {"/home/u/a b.md", "file:///home/u/a%20b.md"},
      {"/a/100%/b", "file:///a/100%25/b"},
      {"/a/#1?/x", "file:///a/%231%3F/x"},
      {"/caf\xC3\xA9", "file:///caf%C3%A9"},
      {"/x\xFF", "file:///x%FF"},
      {"/ctl\x01\x7F", "file:///ctl%01%7F"},
      {"/q\"<>^`{}\\", "file:///q%22%3C%3E%5E%60%7B%7D%5C"},
      {"/keep:;=@[]|!$&'()*+,~-._", "file:///keep:;=@[]|!$&'()*+,~-._"},
      {"//a///b/./c/", "file:///a/b/c"},
      {"/a/../b", "file:///a/../b"},
      {"/", "file:///"},
      {"/C|/x", "file:///C%7C/x"},  // would otherwise read back as the drive C:
      {"/C:/x", "file:///C:/x"},
      {"relative/x.md", std::nullopt},
      {"./x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const auto url = qel::url::detail::url_from_posix_path(row.path);
    ASSERT_EQ(url.has_value(), row.href.has_value());
    if (!url) continue;
    EXPECT_EQ(url->href(), *row.href);
    EXPECT_EQ(url->scheme(), "file");
    ASSERT_TRUE(url->host());
    EXPECT_EQ(url->host()->kind, qel::url::HostKind::Empty);
    EXPECT_EQ(url->path_component(), std::string_view(*row.href).substr(7));
  }
}

TEST(FromFilePath, WindowsRules) {
  const FromPathRow rows[] = {
      {"C:\\a b\\c.md", "file:///C:/a%20b/c.md"},
      {"C:/x/./y/", "file:///C:/x/y"},
      {"C:\\", "file:///C:/"},
      {"d:\\caf\xC3\xA9", "file:///d:/caf%C3%A9"},
      {"\\\\Server\\share\\x", "file://server/share/x"},
      {"\\\\localhost\\c$\\x", "file:///c$/x"},
      {"\\\\?\\C:\\x", "file:///C:/x"},
      {"\\\\?\\UNC\\server\\share", "file://server/share"},
      {"C:a", std::nullopt},
      {"\\a\\b", std::nullopt},
      {"a\\b", std::nullopt},
      {"\\\\\\share", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const auto url = qel::url::detail::url_from_windows_path(row.path);
    ASSERT_EQ(url.has_value(), row.href.has_value());
    if (url) {
      EXPECT_EQ(url->href(), *row.href);
    }
  }
}

TEST(FilePathConversions, RoundTripOnThisPlatform) {
  // Paths as the walker produces them: absolute, normalised, possibly with awkward names.
  const qel::testing::TempDir dir;
  const std::string names[] = {"plain.md", "a b#c?d%e.md", "caf\xC3\xA9-specs.md", "100%", "x\xFFy", "C|", "back\\slash"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = dir.path() / "docs" / name;
    const auto url = qel::url::from_file_path(path);
    ASSERT_TRUE(url);
    // What goes to the editor comes back from it parsed; both must name the same file.
    const auto reparsed = qel::url::parse(url->href());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(reparsed->href(), url->href());
    EXPECT_EQ(qel::url::to_file_path(*reparsed), path);
  }
  EXPECT_FALSE(qel::url::from_file_path("docs/a.md"));
}

}  // namespace
