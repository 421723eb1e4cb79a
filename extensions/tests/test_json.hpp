// Small JSON text builders for the export inputs of the tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace corvane::extensions::testing {

// Wraps the text in quotes and escapes what JSON forbids inside a string. NUL is kept, as the
// length comes from the view.
inline std::string quote(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and fall under the control-character
  // test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          // DEL and the bytes of UTF-8 characters pass unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

inline std::string byte_array(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    // The cast keeps 0xFF at 255 instead of -1. "hi" gives [104,105], and empty input gives [].
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

inline std::string parse_input(std::string_view stdout_bytes, bool success = true,
                               std::string_view request_id = "request-1",
                               std::string_view agent_id = "any") {
  return "{\"agentId\":" + quote(agent_id) + ",\"requestId\":" + quote(request_id) +
         ",\"stderr\":[],\"stdout\":" + byte_array(stdout_bytes) +
         ",\"success\":" + (success ? "true" : "false") + "}";
}

// Prose with line feeds, quotes and a few non-ASCII letters, as agents' answers have.
inline std::string prose(std::size_t size) {
  static const std::string sentence =
      "The skill \"reviewer\" checks each change for tests; it never edits files.\n"
      "Beschreibung: prüft Änderungen — 检查每个更改。\n";
  std::string out;
  while (out.size() + sentence.size() <= size) out += sentence;
  // Only whole sentences were added, so no multi-byte character is cut; the padding brings the
  // text to exactly `size` bytes.
  out.append(size - out.size(), 'x');
  return out;
}

}  // namespace corvane::extensions::testing
