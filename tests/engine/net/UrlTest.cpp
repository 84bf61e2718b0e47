#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/net/Url.h"

namespace orvento {
namespace {

struct ParsedRow {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    const char* extension;
};

class UrlParsing : public testing::TestWithParam<ParsedRow> {};

TEST_P(UrlParsing, SplitsAnAbsoluteUrl) {
    const ParsedRow& row = GetParam();
    const std::optional<Url> url = Url::parse(row.text);
    ASSERT_TRUE(url.has_value()) << row.text;
    EXPECT_EQ(url->string(), row.text);
    EXPECT_EQ(url->scheme(), row.scheme);
    EXPECT_EQ(url->host(), row.host);
    EXPECT_EQ(url->path(), row.path);
    EXPECT_EQ(url->pathExtension(), row.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlParsing,
    testing::Values(
        ParsedRow{"http://example.com/live.mp3", "http", "example.com", "/live.mp3", "mp3"},
        // Query and fragment are not part of the path, even when they hold a dot.
        ParsedRow{"HTTP://Radio.Example:8000/a/b.AAC?x=1.mp3#f.wav", "http", "Radio.Example",
                  "/a/b.AAC", "AAC"},
        ParsedRow{"https://user:secret@host:443/stream", "https", "host", "/stream", ""},
        ParsedRow{"http://[::1]:8080/x.m4a", "http", "::1", "/x.m4a", "m4a"},
        ParsedRow{"http://[fe80::1%25lo]/", "http", "fe80::1%25lo", "/", ""},
        // An internationalised host name, in UTF-8 (only the host may be).
        ParsedRow{"http://u:p@b\xc3\xbc"
                  "cher.de:80/a",
                  "http",
                  "b\xc3\xbc"
                  "cher.de",
                  "/a", ""},
        ParsedRow{"http://\xe2\x82\xac\xf0\x9f\x93\xbb?x", "http", "\xe2\x82\xac\xf0\x9f\x93\xbb",
                  "", ""},
        ParsedRow{"http://host", "http", "host", "", ""},
        ParsedRow{"http://host?only=query", "http", "host", "", ""},
        ParsedRow{"http://host/dir.d/file", "http", "host", "/dir.d/file", ""},
        ParsedRow{"http://host/a%20b%2Ec.mp3", "http", "host", "/a b.c.mp3", "mp3"},
        ParsedRow{"http://host/live.aac/", "http", "host", "/live.aac/", "aac"},
        ParsedRow{"http://host/a.tar.gz", "http", "host", "/a.tar.gz", "gz"},
        ParsedRow{"http://host/.mp3", "http", "host", "/.mp3", "mp3"},
        ParsedRow{"http://host/end.", "http", "host", "/end.", ""},
        ParsedRow{"file:///etc/passwd", "file", "", "/etc/passwd", ""},
        ParsedRow{"mailto:someone@example.com", "mailto", "", "someone@example.com", "com"},
        ParsedRow{"svn+ssh://h/r", "svn+ssh", "h", "/r", ""}));

class UrlRejection : public testing::TestWithParam<std::string> {};

TEST_P(UrlRejection, GivesNoUrl) {
    EXPECT_FALSE(Url::parse(GetParam()).has_value()) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Rows, UrlRejection,
                         testing::Values("", "example.com/live.mp3", "://host/x", "1http://host/",
                                         "h_p://host/", "ht tp://host/", "http://host/a b.mp3",
                                         "http://host/a\tb", std::string("http://host/a\0b", 15),
                                         "http://host/\x7f", "http://host/caf\xc3\xa9.mp3",
                                         "http://host/%", "http://host/%4", "http://host/%4g",
                                         "http://host/%zz", "http://host/<x>", "http://host/a|b",
                                         "http://host/a\\b", "http://host/#a#b",
                                         // Non-ASCII outside the host, or not UTF-8 in it.
                                         "http://\xc3\xbc@host/", "http://host:\xc3\xbc/",
                                         "http://b\xfc"
                                         "cher/",
                                         "http://b\xc3/", "http://\xc0\xafx/",
                                         "http://\xed\xa0\x80/", "mailto:\xc3\xbc"));

struct ShownRow {
    const char* text;
    const char* shown;
};

class UrlWithoutPassword : public testing::TestWithParam<ShownRow> {};

TEST_P(UrlWithoutPassword, HidesOnlyThePassword) {
    EXPECT_EQ(withoutPassword(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UrlWithoutPassword,
    testing::Values(ShownRow{"http://user:secret@host:80/a", "http://user:***@host:80/a"},
                    ShownRow{"http://user:p@ss:w@host/a@b", "http://user:***@host/a@b"},
                    ShownRow{"http://user@host/a:b@c", "http://user@host/a:b@c"},
                    ShownRow{"http://host:80/a:b@c", "http://host:80/a:b@c"},
                    ShownRow{"not a url:x@y", "not a url:x@y"}));

}  // namespace
}  // namespace orvento
