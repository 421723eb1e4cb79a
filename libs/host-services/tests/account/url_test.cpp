#include "corvane/host_services/account/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace corvane::host_services {
namespace url_test {

struct AbsoluteCase {
  const char* input;
  const char* serialized;  // nullptr: refused

  friend void PrintTo(const AbsoluteCase& c, std::ostream* out) { *out << c.input; }
};

class UrlParsing : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(UrlParsing, SerializesAsTheUrlStandardDoes) {
  const auto& c = GetParam();
  auto url = Url::parse(c.input);
  if (c.serialized == nullptr) {
    EXPECT_FALSE(url.has_value()) << url->serialize();
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->serialize(), c.serialized);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Absolute, UrlParsing,
    ::testing::Values(
        AbsoluteCase{"https://example.com", "https://example.com/"},
        AbsoluteCase{"HTTPS://Example.COM/", "https://example.com/"},
        AbsoluteCase{"https://example.com:443/", "https://example.com/"},
        AbsoluteCase{"http://example.com:80", "http://example.com/"},
        AbsoluteCase{"https://example.com:8443", "https://example.com:8443/"},
        AbsoluteCase{"https://example.com:08443/", "https://example.com:8443/"},
        AbsoluteCase{"https://example.com:/", "https://example.com/"},
        AbsoluteCase{"https://example.com:65536/", nullptr},
        AbsoluteCase{"https://example.com:44a/", nullptr},
        AbsoluteCase{"  https://example.com/ \n", "https://example.com/"},
        AbsoluteCase{"https://exa\tmp\nle.com/a\rb", "https://example.com/ab"},
        AbsoluteCase{"https:example.com", "https://example.com/"},
        AbsoluteCase{"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        AbsoluteCase{"https://ex%41mple.com/", "https://example.com/"},
        AbsoluteCase{"https://exa mple.com/", nullptr},
        AbsoluteCase{"https://exa%20mple.com/", nullptr},
        AbsoluteCase{"https://b\xC3\xBC"
                     "cher.de/",
                     nullptr},
        AbsoluteCase{"https://", nullptr}, AbsoluteCase{"https://user@/", nullptr},
        AbsoluteCase{"https://user:pass@example.com/", "https://user:pass@example.com/"},
        AbsoluteCase{"https://us er@example.com/", "https://us%20er@example.com/"},
        AbsoluteCase{"https://user:@example.com/", "https://user@example.com/"},
        AbsoluteCase{"https://a@b@example.com/", "https://a%40b@example.com/"},
        AbsoluteCase{"https://0x7f.1/", "https://127.0.0.1/"},
        AbsoluteCase{"https://2130706433/", "https://127.0.0.1/"},
        AbsoluteCase{"https://0177.0.0.1./", "https://127.0.0.1/"},
        AbsoluteCase{"https://1.2.3.4.5/", nullptr}, AbsoluteCase{"https://256.0.0.1/", nullptr},
        AbsoluteCase{"https://example.1/", nullptr},
        AbsoluteCase{"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/"},
        AbsoluteCase{"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
        AbsoluteCase{"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
        AbsoluteCase{"https://[1::2::3]/", nullptr}, AbsoluteCase{"https://[::1/", nullptr},
        AbsoluteCase{"https://example.com/a/./b/../c", "https://example.com/a/c"},
        AbsoluteCase{"https://example.com/a/%2E%2e/b/%2e", "https://example.com/b/"},
        AbsoluteCase{"https://example.com/../..", "https://example.com/"},
        AbsoluteCase{"https://example.com//a", "https://example.com//a"},
        AbsoluteCase{"https://example.com/a b{}`", "https://example.com/a%20b%7B%7D%60"},
        AbsoluteCase{"https://example.com/\xC3\xA9", "https://example.com/%C3%A9"},
        AbsoluteCase{"https://example.com?", "https://example.com/?"},
        AbsoluteCase{"https://example.com#", "https://example.com/#"},
        AbsoluteCase{"https://example.com/?a b'c#d e", "https://example.com/?a%20b%27c#d%20e"},
        AbsoluteCase{"ftp://example.com/", nullptr}, AbsoluteCase{"example.com", nullptr},
        AbsoluteCase{"", nullptr}));

TEST(Url, ExposesItsParts) {
  auto url = Url::parse("https://user:secret@Example.com:8443/a/b?q=1#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), std::optional<std::string>("secret"));
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), std::optional<std::string>("q=1"));
  EXPECT_EQ(url->fragment(), std::optional<std::string>("f"));
}

struct RelativeCase {
  const char* base;
  const char* input;
  const char* serialized;

  friend void PrintTo(const RelativeCase& c, std::ostream* out) { *out << c.input; }
};

class UrlResolving : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(UrlResolving, ResolvesAgainstTheBase) {
  const auto& c = GetParam();
  auto base = Url::parse(c.base);
  ASSERT_TRUE(base.has_value());
  auto url = Url::parse(c.input, *base);
  if (c.serialized == nullptr) {
    EXPECT_FALSE(url.has_value());
  } else {
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->serialize(), c.serialized);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Relative, UrlResolving,
    ::testing::Values(
        RelativeCase{"https://svc.example/", "device-auth/start",
                     "https://svc.example/device-auth/start"},
        RelativeCase{"https://svc.example:8443/", "device-auth/session?cloud_usage=1",
                     "https://svc.example:8443/device-auth/session?cloud_usage=1"},
        RelativeCase{"https://svc.example/sync/repository/provision", "status",
                     "https://svc.example/sync/repository/status"},
        RelativeCase{"https://svc.example/sync/repository/provision", "/sync/history",
                     "https://svc.example/sync/history"},
        RelativeCase{"https://svc.example/a/b?x#y", "?z", "https://svc.example/a/b?z"},
        RelativeCase{"https://svc.example/a/b?x#y", "#z", "https://svc.example/a/b?x#z"},
        RelativeCase{"https://svc.example/a/b", "../c", "https://svc.example/c"},
        RelativeCase{"https://svc.example/a/b", "//other.example/x", "https://other.example/x"},
        RelativeCase{"https://svc.example/a/b", "https:c", "https://svc.example/a/c"},
        RelativeCase{"https://svc.example/a/b", "http:c", "http://c/"},
        RelativeCase{"https://www.example/", "zh-CN/account/",
                     "https://www.example/zh-CN/account/"},
        RelativeCase{"https://svc.example/", "mailto:x", nullptr}));

TEST(Url, AppendsFormEncodedQueryPairs) {
  auto url = Url::parse("https://www.example/en/account/device/");
  ASSERT_TRUE(url.has_value());
  url->append_query_pair("request", "a b&c=d/\xC3\xA9*-._~");
  EXPECT_EQ(url->serialize(),
            "https://www.example/en/account/device/?request=a+b%26c%3Dd%2F%C3%A9*-._%7E");
  url->append_query_pair("n", "");
  EXPECT_EQ(*url->query(), "request=a+b%26c%3Dd%2F%C3%A9*-._%7E&n=");
}

}  // namespace url_test
}  // namespace corvane::host_services
