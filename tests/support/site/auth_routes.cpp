// The site's side of the desktop sign-in: the browser page that issues a one-time code bound to
// a proof-key challenge, the exchange that turns code + verifier into a session cookie, the login
// page the app falls back to, and who is signed in.
#include <glib.h>
#include <sys/random.h>

#include <map>
#include <mutex>

#include "router.h"
#include "vorda/test/pkce.h"

namespace vorda::test_site {

namespace {

using test::base64url;
using test::s256;

// Keeps the sign-in's state in memory, behind one mutex, across separate requests. Starting a
// sign-in files the caller's challenge under a fresh random code; the exchange takes that entry
// out, hashes the verifier it receives and compares the result with the challenge. On a match it
// files a new session under a second random token and sends that token as a cookie, which the
// current-user endpoint looks up in the same session map. The steps therefore work only in this
// order and within one run of the process.
constexpr const char* kUser = "Ada Lovelace";
constexpr const char* kSessionCookie = "vorda_session";

struct AuthState {
    std::mutex mutex;
    // Code to the challenge it was issued for; desktop_exchange erases the entry when it looks the
    // code up.
    std::map<std::string, std::string> challenges_by_code;  // unspent codes
    std::map<std::string, std::string> users_by_session;
};

// Built on first use and shared by the handlers until the process exits. The caller has to lock
// the mutex itself before touching either map.
AuthState& state() {
    static AuthState s;
    return s;
}

// 32 random bytes, which encode to 43 characters. The result holds only letters, digits, - and _.
std::string random_token() {
    std::string bytes(32, '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // getrandom may return fewer bytes than asked, or -1 when interrupted; only positive
        // counts advance the position, and the loop asks again for the rest.
        if (got > 0) filled += static_cast<size_t>(got);
    }
    return base64url(bytes);
}

// Both bounds are inclusive. Padding is refused, so text has to be in the form base64url()
// produces.
bool is_base64url(const std::string& text, size_t min, size_t max) {
    if (text.size() < min || text.size() > max) return false;
    for (const char c : text)
        if (!g_ascii_isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

// The first cookie of that name wins when the header repeats it.
std::optional<std::string> cookie(const Request& request, const std::string& name) {
    for (auto& [key, value] : request_cookies(request))
        if (key == name) return value;
    return std::nullopt;
}

void html(Response& response, int status, const std::string& body) {
    response.status = status;
    response.content_type = "text/html; charset=utf-8";
    response.body = body;
}

// What the system browser shows: the user is signed in at the site, which hands a one-time code
// back to the desktop app through its deep link.
void desktop_start(const Request& request, Response& response) {
    const auto challenge = query_value(request.query, "challenge");
    // A SHA-256 digest is 32 bytes, which is 44 base64 characters with one = of padding, hence
    // exactly 43 without it. No other length could ever equal the output of s256().
    if (!challenge || !is_base64url(*challenge, 43, 43))
        return html(response, 400, "<!doctype html><title>Sign-in</title><p>Missing or malformed challenge.</p>\n");
    const std::string code = random_token();
    {
        // Filed before the page is written, so the code is already known when the browser hands it
        // on.
        std::lock_guard lock(state().mutex);
        state().challenges_by_code[code] = *challenge;
    }
    // The code needs no escaping in the URL, the HTML attributes or the script below, because
    // random_token() yields only base64url characters.
    const std::string link = "vorda://auth?code=" + code;
    response.log_fields["auth"] = {{"challenge", *challenge}, {"code", code}};
    html(response, 200,
         "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Signed in</title>\n"
         "<meta http-equiv=\"refresh\" content=\"1;url=" + link + "\"></head>\n"
         "<body style=\"font:16px system-ui;display:grid;place-items:center;height:90vh\">\n"
         "<div><h1>Signed in as " + std::string(kUser) + "</h1>\n"
         "<p>Returning you to the VORDA app&hellip;</p>\n"
         "<p><a id=\"continue\" data-code=\"" + code + "\" href=\"" + link + "\">Open VORDA</a></p></div>\n"
         "<script>setTimeout(() => { location.href = " + nlohmann::json(link).dump() + "; }, 300);</script>\n"
         "</body></html>\n");
}

// The page in the app posts {"code","verifier"}; a match spends the code and starts a session.
void desktop_exchange(const Request& request, Response& response) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // falls into the 400 below.
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    response.content_type = "application/json";
    // The keys are checked before they are read because operator[] on a const json must not be
    // given a missing key. A request refused here has not reached the lookup, so it does not spend
    // a code.
    if (!body.is_object() || !body.contains("code") || !body["code"].is_string() || !body.contains("verifier") ||
        !body["verifier"].is_string()) {
        response.status = 400;
        response.body = R"({"error":"expected {\"code\",\"verifier\"}"})";
        return;
    }
    const std::string code = body["code"].get<std::string>();
    const std::string verifier = body["verifier"].get<std::string>();
    std::optional<std::string> challenge;
    {
        // Spent by any attempt, right or wrong: a code is good for one try.
        std::lock_guard lock(state().mutex);
        // Find and erase happen under one lock, so of two simultaneous exchanges with the same
        // code only one gets the challenge.
        if (const auto it = state().challenges_by_code.find(code); it != state().challenges_by_code.end()) {
            challenge = it->second;
            state().challenges_by_code.erase(it);
        }
    }
    // The missing challenge is tested first, as the last comparison dereferences it. An unknown
    // code, a spent code and a wrong verifier all get the same answer.
    if (!challenge || !is_base64url(verifier, 43, 128) || s256(verifier) != *challenge) {
        response.status = 401;
        response.body = R"({"error":"the code or the verifier does not match"})";
        response.log_fields["exchange"] = "refused";
        return;
    }
    const std::string session = random_token();
    {
        std::lock_guard lock(state().mutex);
        state().users_by_session[session] = kUser;
    }
    response.status = 200;
    // 86400 seconds is one day. Secure limits the cookie to HTTPS, and HttpOnly hides it from page
    // scripts, which can ask /api/me instead.
    response.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                                    "; Max-Age=86400; Path=/; Secure; HttpOnly; SameSite=Lax");
    response.body = nlohmann::json({{"user", kUser}}).dump();
    response.log_fields["exchange"] = "accepted";
}

void login(const Request& request, Response& response) {
    // A missing parameter is an empty optional, which never equals one holding "desktop", so the
    // plain page is shown.
    const bool failed = query_value(request.query, "error") == std::optional<std::string>("desktop");
    html(response, 200,
         std::string("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Sign in</title></head>\n"
                     "<body style=\"font:16px system-ui;margin:40px\"><h1>Sign in</h1>\n") +
             (failed ? "<p id=\"error\">The desktop sign-in did not complete. Please try again.</p>\n" : "") +
             "<p><a href=\"/auth/google/start?next=%2Fapp\">Sign in with the browser</a></p></body></html>\n");
}

void me(const Request& request, Response& response) {
    response.content_type = "application/json";
    const auto session = cookie(request, kSessionCookie);
    // Held to the end of the function, since the iterator points into the shared map and its user
    // name is read below.
    std::lock_guard lock(state().mutex);
    // A request without the cookie takes the end iterator and so shares the 401 path with an
    // unknown session.
    const auto it = session ? state().users_by_session.find(*session) : state().users_by_session.end();
    if (it == state().users_by_session.end()) {
        response.status = 401;
        response.body = R"({"user":null})";
        return;
    }
    response.status = 200;
    response.body = nlohmann::json({{"user", it->second}}).dump();
}

}  // namespace

void register_auth_routes(Router& router) {
    router.add("GET", "/auth/desktop/start", desktop_start);
    router.add("POST", "/auth/desktop/exchange", desktop_exchange);
    router.add("GET", "/login", login);
    router.add("GET", "/api/me", me);
}

}  // namespace vorda::test_site
