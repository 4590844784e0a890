#include <sys/stat.h>
#include <unistd.h>

#include "DocumentPath.h"
#include "RequestTarget.h"
#include "SameOrigin.h"
#include "ServerFixture.h"

namespace {

using httptest::isJson;
using httptest::roundTrip;
using httptest::ScriptedHandler;
using testsupport::writeFile;

class Auth : public httptest::ServerTest {
protected:
    // curl's body and status code ("body 200") for a request with the given credentials (""
    // for none).
    std::string curl(const std::string& args, const std::string& path,
                     const std::string& credentials = "") {
        const std::string auth = credentials.empty() ? "" : "--digest -u '" + credentials + "' ";
        const testsupport::HttpAnswer answer =
            testsupport::curl("http://127.0.0.1:" + std::to_string(port) + path, auth + args);
        return answer.body + " " + std::to_string(answer.status);
    }
};

TEST_F(Auth, EveryRouteNeedsCredentialsWhileThePasswordFileExists) {
    ScriptedHandler handler;
    startServer(handler, true);
    writeFile(webRoot() + "/index.html", "page");
    for (const char* request :
         {"GET /api/video?index=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
          "POST /sys/password HTTP/1.1\r\nHost: a\r\nContent-Length: 14\r\n\r\nuser=x&password",
          "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Type: multipart/form-data; boundary=b\r\n"
          "Content-Length: 4\r\n\r\n--b-",
          "GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"}) {
        const auto reply = roundTrip(port, request);
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(reply->status, 401) << request;
        const std::string challenge = reply->header("www-authenticate");
        EXPECT_EQ(challenge.rfind("Digest ", 0), 0u) << challenge;
        EXPECT_NE(challenge.find("realm=\"HttpServer\""), std::string::npos) << challenge;
    }
    EXPECT_TRUE(handler.api().empty());
    EXPECT_TRUE(handler.credentials().empty());
    EXPECT_TRUE(handler.uploads().empty());

    EXPECT_EQ(curl("-o /dev/null", "/api/x", "admin:no"), " 401");
    EXPECT_EQ(curl("-o /dev/null", "/api/x", "root:740163"), " 401");
    EXPECT_TRUE(handler.api().empty());
}

// Without a readable password file nothing is served: not the pages, not the API, and not
// the credential change (which would otherwise let anyone set a password).
TEST_F(Auth, FailsClosedWhenThePasswordFileGoesMissing) {
    ScriptedHandler handler;
    startServer(handler, true);
    writeFile(webRoot() + "/index.html", "home");
    EXPECT_EQ(curl("", "/", "admin:740163"), "home 200");
    const std::string saved = testsupport::readFile(authFile());
    for (const std::string& broken : {std::string(), std::string("admin:HttpServer:zz")}) {
        if (broken.empty()) {
            ASSERT_EQ(::unlink(authFile().c_str()), 0);
        } else {
            writeFile(authFile(), broken);
        }
        EXPECT_EQ(get("/api/network")->status, 401);
        EXPECT_EQ(get("/")->status, 401);
        EXPECT_EQ(post("/sys/password", "user=x&password=yyyyyy")->status, 401);
        EXPECT_EQ(curl("-o /dev/null", "/api/network", "admin:740163"), " 401");
        EXPECT_EQ(curl("-o /dev/null", "/", "admin:740163"), " 401");
    }
    EXPECT_TRUE(handler.api().empty());
    EXPECT_TRUE(handler.credentials().empty());
    writeFile(authFile(), saved);
    EXPECT_EQ(curl("", "/api/network", "admin:740163"), "{} 200");
}

TEST_F(Auth, CrossSiteRequestsToControlRoutesAreRefused) {
    ScriptedHandler handler;
    startServer(handler, false);
    writeFile(webRoot() + "/index.html", "home");
    const std::string self = "http://127.0.0.1:" + std::to_string(port);
    const std::string foreign = "Origin: http://evil.example\r\n";
    EXPECT_TRUE(isJson(post("/api/reboot", "{}", foreign), 403, "{}"));
    EXPECT_EQ(post("/sys/password", "user=x&password=yyyyyy", foreign)->status, 403);
    EXPECT_EQ(post("/upload", "x", foreign)->status, 403);
    EXPECT_EQ(post("/api/reboot", "{}", "Referer: http://evil.example/page.html\r\n")->status, 403);
    EXPECT_EQ(post("/api/reboot", "{}", "Origin: null\r\n")->status, 403);
    // DNS rebinding: the attacker's name in Host and Origin alike.
    EXPECT_EQ(
        roundTrip(port, "POST /api/reboot HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                            "\r\nOrigin: http://evil.example:" + std::to_string(port) +
                            "\r\nContent-Length: 0\r\n\r\n")
            ->status,
        403);
    // The device's own name, but another scheme or port.
    EXPECT_EQ(
        post("/api/reboot", "{}", "Origin: https://127.0.0.1:" + std::to_string(port) + "\r\n")
            ->status,
        403);
    EXPECT_EQ(post("/api/reboot", "{}", "Origin: http://127.0.0.1\r\n")->status, 403);
    // Browsers send Sec-Fetch-Site even where they send no Origin (a plain link).
    for (const char* site : {"cross-site", "same-site", "other"}) {
        EXPECT_EQ(get("/api/reboot", std::string("Sec-Fetch-Site: ") + site + "\r\n")->status, 403)
            << site;
        EXPECT_EQ(get("/index.html", std::string("Sec-Fetch-Site: ") + site + "\r\n")->status, 403)
            << site;
    }
    EXPECT_TRUE(handler.api().empty());
    EXPECT_TRUE(handler.credentials().empty());

    EXPECT_EQ(post("/api/reboot", "{}", "Origin: " + self + "\r\n")->status, 200);
    EXPECT_EQ(post("/api/reboot", "{}", "Origin: http://LOCALHOST:" + std::to_string(port) + "\r\n")
                  ->status,
              200);
    EXPECT_EQ(post("/api/reboot", "{}", "Referer: " + self + "/settings.html\r\n")->status, 200);
    EXPECT_EQ(post("/api/reboot", "{}", "Sec-Fetch-Site: same-origin\r\n")->status, 200);
    EXPECT_EQ(post("/api/reboot", "{}")->status, 200) << "no Origin and no Referer: a tool";
    EXPECT_EQ(get("/index.html", foreign)->status, 200) << "pages are not control routes";
    EXPECT_EQ(get("/index.html", "Sec-Fetch-Site: none\r\n")->status, 200) << "typed in";
    EXPECT_EQ(handler.api().size(), 5u);

    server->setOwnNames({"Encoder.Lan"});
    EXPECT_EQ(
        post("/api/reboot", "{}", "Origin: http://encoder.lan:" + std::to_string(port) + "\r\n")
            ->status,
        200)
        << "a configured name";
}

TEST(SameOrigin, OriginComparison) {
    using http::SameOrigin;
    SameOrigin::Self self{"http", 8080, [](const std::string& host) {
                              return host == "10.0.0.5" || host == "device.local" ||
                                     host == "[fe80::1]";
                          }};
    struct Case {
        const char* origin;
        const char* referer;
        bool allowed;
    };
    const Case cases[] = {
        {nullptr, nullptr, true},
        {"http://10.0.0.5:8080", nullptr, true},
        {"http://Device.LOCAL:8080", nullptr, true},
        {"http://[fe80::1]:8080", nullptr, true},
        {"http://10.0.0.5", nullptr, false},
        {"http://10.0.0.5:80", nullptr, false},
        {"https://10.0.0.5:8080", nullptr, false},
        {"ftp://10.0.0.5:8080", nullptr, false},
        {"http://10.0.0.50:8080", nullptr, false},
        {"http://evil.example:8080", "http://10.0.0.5:8080/", false},
        {nullptr, "http://10.0.0.5:8080/a?b#c", true},
        {"", "http://10.0.0.5:8080/", true},
        {nullptr, "http://user@10.0.0.5:8080/", false},
        {nullptr, "http://10.0.0.5:8080@evil.example/", false},
        {"null", nullptr, false},
        {"http://10.0.0.5:08080x", nullptr, false},
        {"http://[fe80::1:8080", nullptr, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameOrigin::allowed(c.origin, c.referer, self), c.allowed)
            << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
    }
    SameOrigin::Self secure{"https", 443, self.isOwnHost};
    EXPECT_TRUE(SameOrigin::allowed("https://10.0.0.5", nullptr, secure));
    EXPECT_FALSE(SameOrigin::allowed("http://10.0.0.5:443", nullptr, secure));
    for (const char* site : {"same-origin", "none", "Same-Origin"}) {
        EXPECT_TRUE(SameOrigin::fetchSiteAllowed(site)) << site;
    }
    EXPECT_TRUE(SameOrigin::fetchSiteAllowed(nullptr));
    for (const char* site : {"cross-site", "same-site", ""}) {
        EXPECT_FALSE(SameOrigin::fetchSiteAllowed(site)) << site;
    }
}

class Pages : public httptest::ServerTest {
protected:
    void SetUp() override {
        startServer(handler, false);
        writeFile(dir() + "/secret.txt", "SECRET");
        ::mkdir((dir() + "/outside").c_str(), 0755);
        writeFile(dir() + "/outside/x.html", "SECRET");
        writeFile(webRoot() + "/index.html", "home");
        ::mkdir((webRoot() + "/sub").c_str(), 0755);
        writeFile(webRoot() + "/sub/index.html", "sub home");
        writeFile(webRoot() + "/sub/style.css", "body{}");
        ::mkdir((webRoot() + "/empty").c_str(), 0755);
        ASSERT_EQ(::symlink("../secret.txt", (webRoot() + "/leak.txt").c_str()), 0);
        ASSERT_EQ(::symlink(dir().c_str(), (webRoot() + "/up").c_str()), 0);
        ASSERT_EQ(::symlink("index.html", (webRoot() + "/home.html").c_str()), 0);
    }
    ScriptedHandler handler;
};

TEST_F(Pages, FilesAndDirectoryIndexesAreServed) {
    EXPECT_EQ(get("/index.html")->body, "home");
    EXPECT_EQ(get("/")->body, "home");
    EXPECT_EQ(get("/sub/")->body, "sub home");
    const auto redirect = get("/sub");
    EXPECT_EQ(redirect->status, 301);
    EXPECT_EQ(redirect->header("location"), "/sub/");
    ::mkdir((webRoot() + "/my dir").c_str(), 0755);
    EXPECT_EQ(get("/my%20dir")->header("location"), "/my%20dir/");
    EXPECT_EQ(get("/sub/style.css")->body, "body{}");
    EXPECT_EQ(get("/sub/style.css")->header("content-type"), "text/css");
    EXPECT_EQ(get("/sub/style%2Ecss")->body, "body{}");
    EXPECT_EQ(get("/home.html")->body, "home") << "a link inside the root is fine";
    EXPECT_EQ(get("/empty/")->status, 404) << "no listing";
    EXPECT_EQ(get("/missing.html")->status, 404);
    EXPECT_TRUE(handler.api().empty());
}

TEST_F(Pages, AttemptsToLeaveTheRootAreRefused) {
    const char* hostile[] = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/sub/..%2f..%2fsecret.txt",
        "/sub/../../secret.txt",
        "/.%2e/secret.txt",
        "/leak.txt",
        "/up/secret.txt",
        "/up/outside/x.html",
        "/%2e%2e/outside/x.html",
        "/sub/%2e%2e/%2e%2e/secret.txt",
    };
    for (const char* path : hostile) {
        const auto reply = get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_TRUE(reply->status == 403 || reply->status == 404) << path << " " << reply->status;
        EXPECT_EQ(reply->body.find("SECRET"), std::string::npos) << path;
    }
    EXPECT_EQ(get("/../secret.txt")->status, 403);
    EXPECT_EQ(get("/leak.txt")->status, 403);
    EXPECT_EQ(get("/up/secret.txt")->status, 403);
}

// A redirect goes to a path of this device only: "//sub" must not become "//sub/", which a
// browser reads as the host "sub".
TEST_F(Pages, RedirectsStayOnThisDevice) {
    for (const char* path : {"//sub", "///sub", "/%2Fsub", "//sub?x=//evil"}) {
        const auto reply = get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 301) << path;
        EXPECT_EQ(reply->header("location"), "/sub/") << path;
    }
}

// A NUL cuts a path short wherever it reaches C: refused before anything looks it up.
TEST_F(Pages, NulInThePathIsRefused) {
    for (const std::string& path :
         {std::string("/index.html%00.js"), std::string("/%00"), std::string("/sub/%00/x"),
          std::string("/api/video%00"), std::string("/api/video%2500%00")}) {
        const auto reply = roundTrip(port, "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 400) << path;
        EXPECT_EQ(reply->body.find("home"), std::string::npos) << path;
    }
    EXPECT_TRUE(handler.api().empty());
    EXPECT_EQ(get("/index.html?a=%00")->status, 200) << "the query is not the path";
}

TEST(DocumentPath, ResolvesOnlyUnderTheRoot) {
    using http::DocumentPath;
    using Result = DocumentPath::Result;
    testsupport::TempDir dir;
    ::mkdir(dir.file("root").c_str(), 0755);
    writeFile(dir.file("root/a.txt"), "a");
    writeFile(dir.file("rootx.txt"), "neighbour");
    ASSERT_EQ(::symlink("../rootx.txt", dir.file("root/n").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("root/fifo").c_str(), 0644), 0);
    std::string file;
    EXPECT_EQ(DocumentPath::resolve(dir.file("root"), "/a.txt", file), Result::Found);
    EXPECT_EQ(file, dir.file("root/a.txt"));
    EXPECT_EQ(DocumentPath::resolve(dir.file("root") + "/", "//a.txt", file), Result::Found);
    EXPECT_EQ(DocumentPath::resolve(dir.file("root"), "/n", file), Result::Forbidden)
        << "a sibling sharing the root's name prefix is outside";
    EXPECT_EQ(DocumentPath::resolve(dir.file("root"), "/fifo", file), Result::NotFound);
    EXPECT_EQ(DocumentPath::resolve(dir.file("root"), "/", file), Result::NotFound);
    EXPECT_EQ(DocumentPath::resolve(dir.file("root"), "", file), Result::NeedsSlash);
    EXPECT_EQ(DocumentPath::encode("/a b/\r\n%\xc3\xa9-._~"), "/a%20b/%0D%0A%25%C3%A9-._~");
    EXPECT_EQ(DocumentPath::resolve(dir.file("nowhere"), "/a.txt", file), Result::NotFound);
    EXPECT_EQ(DocumentPath::resolve(dir.file("root"), "/a.txt/..", file), Result::Forbidden);
    EXPECT_TRUE(DocumentPath::climbs(".."));
    EXPECT_TRUE(DocumentPath::climbs("/x/../y"));
    EXPECT_TRUE(DocumentPath::climbs(std::string_view("/a\0b", 4)));
    EXPECT_FALSE(DocumentPath::climbs("/..x/y.."));
    EXPECT_FALSE(DocumentPath::climbs("/./a"));
}

}  // namespace

namespace {

TEST(RequestTarget, NulRedirectTargetsAndHosts) {
    using http::RequestTarget;
    for (const char* target : {"/%00", "/a%00b", "/index.html%00.js?x=1", "/x%2500%00"}) {
        EXPECT_TRUE(RequestTarget::pathHasNul(target)) << target;
    }
    EXPECT_TRUE(RequestTarget::pathHasNul(std::string_view("/a\0b", 4)));
    for (const char* target : {"/", "/%2500", "/a?b=%00", "/%0", "/%01"}) {
        EXPECT_FALSE(RequestTarget::pathHasNul(target)) << target;
    }
    EXPECT_EQ(RequestTarget::query("/a?b=1&c"), "b=1&c");
    EXPECT_EQ(RequestTarget::query("/a"), "");
    const std::pair<const char*, const char*> targets[] = {
        {"//js", "/js"},    {"///evil.example/x", "/evil.example/x"},
        {"/a b", "/a%20b"}, {"/", "/"},
        {"", "/"},          {"/\r\nSet-Cookie:x", "/%0D%0ASet-Cookie%3Ax"},
    };
    for (const auto& [path, expected] : targets) {
        EXPECT_EQ(RequestTarget::localTarget(path), expected) << path;
    }
    EXPECT_EQ(RequestTarget::queryForHeader("a=1&b=%41 c\r\n\"\\"), "a=1&b=%41%20c%0D%0A%22%5C");
    const std::pair<const char*, std::optional<std::string>> hosts[] = {
        {"10.0.0.5:8080", "10.0.0.5"},
        {"Device.local", "Device.local"},
        {"[fe80::1]:443", "[fe80::1]"},
        {"evil.example/x", std::nullopt},
        {"a b", std::nullopt},
        {"[fe80::1", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [host, expected] : hosts) {
        EXPECT_EQ(RequestTarget::plainHost(host), expected) << (host ? host : "(null)");
    }
}

}  // namespace
