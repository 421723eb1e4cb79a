/*
 * Builds the complete HTTP response shown in the browser after a sign-in redirect. The outcome
 * chooses the texts and the status line, the language chooses English or Chinese, and the rest of
 * the page is constant. Script and style are inlined and allowed only through their hashes in the
 * Content-Security-Policy header, so the body and the headers depend on the same two constants. No
 * part of the request is put into the page.
 */
#include "corvane/host_services/account/callback_page.hpp"

#include "corvane/base/sha256.hpp"
#include "corvane/host_services/account/base64url.hpp"

namespace corvane::host_services {
namespace {

// Replaces the current history entry with the bare path, so the query with its code and state
// leaves the address bar.
constexpr std::string_view k_script = "history.replaceState(null,'',location.pathname);";
constexpr std::string_view k_style =
    "html{color-scheme:light dark;font-family:system-ui,sans-serif}body{margin:0;min-height:"
    "100vh;display:grid;place-items:center;background:light-dark(#f5f6f8,#17181c);color:light-"
    "dark(#20232a,#f4f5f7)}main{box-sizing:border-box;width:min(27.5rem,calc(100% - 3rem));"
    "padding:2rem;text-align:center;background:light-dark(#fff,#20232a);border:1px solid "
    "light-dark(#e4e7ec,#344054);border-radius:12px;box-shadow:0 16px 48px #1018280d}h1{font-"
    "size:1.375rem;line-height:1.3}p{font-size:1rem;line-height:1.7}small{display:block;margin-"
    "top:2rem;line-height:1.6;color:light-dark(#555b66,#b7bdc9)}";

struct PageTexts {
  std::string_view title;
  std::string_view paragraph;
};

// An empty optional compares unequal to both kinds and so reaches the last pair, the text for a
// request that wasn't recognized. The views point at string literals, so they stay valid after the
// return.
PageTexts texts_of(std::optional<CallbackOutcome::Kind> outcome, bool chinese) {
  using Kind = CallbackOutcome::Kind;
  if (outcome == Kind::code) {
    return chinese ? PageTexts{"登录授权已确认",
                               "请返回应用查看登录结果。如果你从命令行发起登录，请回到终端继续。"}
                   : PageTexts{"Sign-in authorized",
                               "Return to the app to see your sign-in result. If you started "
                               "from the command line, return to your terminal."};
  }
  if (outcome == Kind::denied) {
    return chinese ? PageTexts{"已拒绝登录",
                               "这次请求未获得授权。你可以返回应用或命令行，重新开始登录。"}
                   : PageTexts{"Sign-in denied",
                               "This request was not authorized. Return to the app or command "
                               "line to start sign-in again."};
  }
  return chinese ? PageTexts{"无法确认登录请求", "请返回应用或命令行，重新开始登录。"}
                 : PageTexts{"Sign-in request not recognized",
                             "Return to the app or command line to start sign-in again."};
}

// Gives the source expression that a policy header expects: the digest in standard, padded base64
// within single quotes. The base64url form used for tokens would be the wrong alphabet here.
std::string source_hash(std::string_view text) {
  const base::Sha256Digest digest = base::sha256(text);
  return "'sha256-" + base64_encode(digest) + "'";
}

}  // namespace

CallbackPageLanguage callback_page_language(std::string_view language) {
  // Only the exact text "zh-CN" selects Chinese; "zh", "zh-cn" or an empty string gives English.
  return language == "zh-CN" ? CallbackPageLanguage::chinese : CallbackPageLanguage::english;
}

std::string_view callback_page_script() { return k_script; }
std::string_view callback_page_style() { return k_style; }

std::string render_callback_page(std::optional<CallbackOutcome::Kind> outcome,
                                 CallbackPageLanguage language) {
  // Folds not_recognized into the empty optional, so both mean the same below: the last text and
  // status 400. A denial keeps its value and is answered with 200, since the request itself was
  // understood.
  if (outcome == CallbackOutcome::Kind::not_recognized) outcome.reset();
  const bool chinese = language == CallbackPageLanguage::chinese;
  const PageTexts texts = texts_of(outcome, chinese);
  const std::string_view note = chinese ? "你可以关闭此页面。" : "You can close this page.";

  std::string body = "<!doctype html><html lang=\"";
  body.append(chinese ? "zh-CN" : "en");
  body.append(
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>");
  // The script must stand between its tags without any added space or line break, because the
  // browser hashes exactly that content and blocks it on a mismatch. The same goes for the style.
  body.append(texts.title).append("</title><script>").append(k_script);
  body.append("</script><style>").append(k_style).append("</style></head><body><main><h1>");
  body.append(texts.title).append("</h1><p>").append(texts.paragraph).append("</p><small>");
  body.append(note).append("</small></main></body></html>");

  std::string response = "HTTP/1.1 ";
  response.append(outcome ? "200 OK" : "400 Bad Request").append("\r\n");
  response.append("Content-Type: text/html; charset=utf-8\r\n");
  response.append("Cache-Control: no-store\r\n");
  response.append("Referrer-Policy: no-referrer\r\n");
  response.append("X-Content-Type-Options: nosniff\r\n");
  response.append("Content-Security-Policy: default-src 'none'; script-src ")
      .append(source_hash(k_script))
      .append("; style-src ")
      .append(source_hash(k_style))
      .append("; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n");
  response.append("Connection: close\r\n");
  // The length counts bytes, not characters, which matters for the Chinese texts at three UTF-8
  // bytes per character. It is taken after the body is finished; anything appended later would be
  // cut off.
  response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  response.append(body);
  return response;
}

}  // namespace corvane::host_services
