#include "corvane/platform/git/git_objects.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "corvane/base/hex.hpp"

namespace corvane::platform {

std::string git_object_id(std::string_view type, std::string_view body) {
  std::string header = fmt::format("{} {}", type, body.size());
  header.push_back('\0');
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr);
  EVP_DigestUpdate(context.get(), header.data(), header.size());
  EVP_DigestUpdate(context.get(), body.data(), body.size());
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string git_object_id_hex(std::string_view type, std::string_view body) {
  return base::to_hex(git_object_id(type, body));
}

std::string git_tree_body(std::vector<GitTreeEntry> entries) {
  auto sort_key = [](const GitTreeEntry& entry) {
    return entry.kind == GitTreeEntry::Kind::directory ? entry.name + "/" : entry.name;
  };
  std::sort(entries.begin(), entries.end(), [&](const GitTreeEntry& a, const GitTreeEntry& b) {
    return sort_key(a) < sort_key(b);
  });
  std::string body;
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case GitTreeEntry::Kind::file:
        body += "100644";
        break;
      case GitTreeEntry::Kind::executable_file:
        body += "100755";
        break;
      case GitTreeEntry::Kind::directory:
        body += "40000";
        break;
    }
    body += ' ';
    body += entry.name;
    body.push_back('\0');
    body += entry.raw_id;
  }
  return body;
}

}  // namespace corvane::platform
