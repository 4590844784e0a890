// The web API end to end: curl with digest credentials against a CHttpServer with a
// DemoHandler on a sandbox board, the media-process stand-in receiving the change codes.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "CHttpServer.h"
#include "DeviceFixture.h"
#include "EncoderHttpHandler.h"
#include "JsonDoc.h"
#include "MediaMessage.h"
#include "MetricsPage.h"
#include "OutputsStatusParts.h"

namespace {

using testsupport::readFile;
using testsupport::shell;

using Answer = testsupport::HttpAnswer;

using Json = testsupport::JsonDoc;

class EndToEndTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        handler = makeHandler();
        api = std::make_unique<enc::EncoderHttpHandler>(*handler);
        server = std::make_unique<CHttpServer>(board.path("/mnt/config/user.htpasswd"));
        server->setDocumentRoot(board.path("/root/custom_files/web/website/"));
        server->setUploadDir(board.path("/var/"));
        server->setListenAddress("127.0.0.1");
        ASSERT_TRUE(server->start(0, api.get()));
        board.clearBoardLog();
    }

    void TearDown() override {
        if (server) {
            server->stop();
        }
    }

    // One request through curl with the device's digest credentials.
    Answer request(const std::string& method, const std::string& target,
                   const std::string& body = std::string()) {
        return testsupport::curl("http://127.0.0.1:" + std::to_string(server->boundPort()) + target,
                                 testsupport::digestJson(credentials, method, body,
                                                         board.path("/tmp/request-body.json")));
    }

    std::unique_ptr<DemoHandler> handler;
    std::unique_ptr<enc::EncoderHttpHandler> api;
    std::unique_ptr<CHttpServer> server;
    std::string credentials = "admin:740163";
};

TEST_F(EndToEndTest, EveryReadPathAnswers) {
    struct Case {
        const char* target;
        const char* key;
        const char* text;  // expected text of key, nullptr: only present
    };
    const Case cases[] = {
        {"/api/input-status?index=0", "type", nullptr},
        {"/api/stream-status?index=0", "addr", ""},
        {"/api/stream-url?index=1", "http", ""},
        {"/api/network", "mac", nullptr},
        {"/api/wifi", "essid", ""},
        {"/api/video", "codec", "H.265"},
        {"/api/protocol?index=1", "rtspName", "/sub"},
        {"/api/logo?index=1", "name", ""},
        {"/api/chroma?index=0", "brightness", nullptr},
        {"/api/lte", "mask", "255.255.255.255"},
        {"/api/rs485", "baudrate", nullptr},
        {"/api/adjusttime", "year", nullptr},
        {"/api/httpset", "serverIP", ""},
        {"/api/ftplog", "localtimezone", nullptr},
        {"/api/clockSet", "timeServer", ""},
        {"/api/audio", "codec", "AAC"},
        {"/api/output", "typeStr", "HDMI + VGA"},
        {"/api/streamformat", "streamURL", "/main"},
        {"/api/sysinfo", "hardVersion", "HD 2.1 "},
        {"/api/storage", "devSeq", "SANDBOX-0000000001"},
        {"/api/ircutConf", "gpsInterval", nullptr},
        {"/api/httpdetect", "version", ""},
        {"/api/httpupgrade", "serverIP", ""},
    };
    for (const auto& c : cases) {
        const Answer a = request("GET", c.target);
        EXPECT_EQ(a.status, 200) << c.target << " " << a.body;
        Json doc(a.body);
        ASSERT_TRUE(doc.ok()) << c.target << " " << a.body;
        ASSERT_NE(doc.member(c.key), nullptr) << c.target << " " << a.body;
        if (c.text != nullptr) {
            EXPECT_EQ(doc.text(c.key), c.text) << c.target;
        }
    }
    const Answer osd = request("GET", "/api/osd?index=0");
    EXPECT_EQ(osd.status, 200);
    Json overlays(osd.body);
    ASSERT_TRUE(overlays.ok()) << osd.body;
    EXPECT_EQ(cJSON_GetArraySize(overlays.root()), 2);

    Answer a = request("GET", "/api/update-status");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "finished");
    a = request("POST", "/api/update");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
    a = request("POST", "/api/streamformat", R"({"streamURL":"x"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{}");
}

// The clamps and refusals themselves are checked on the handler; here, that a refusal is an
// error for the client and leaves the board alone.
TEST_F(EndToEndTest, FailuresAnswer500) {
    Answer a = request("GET", "/api/stream-status?index=2");
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(Json(a.body).ok()) << a.body;  // the record is still encoded
    a = request("GET", "/api/Network");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, "unknown api");
    a = request("POST", "/api/network", R"({"ip":"10.0.0.5","mask":"255.255.255"})");
    EXPECT_EQ(a.status, 500);
    a = request("POST", "/api/wifi", R"({"essid":""})");
    EXPECT_EQ(a.status, 500);
    EXPECT_FALSE(testsupport::fileExists(settingsPath()));
    EXPECT_TRUE(board.boardLog().empty());
}

TEST_F(EndToEndTest, WritesReachTheFileTheBoardAndTheMediaProcess) {
    struct Case {
        const char* target;
        const char* body;
        int code;
    };
    const Case cases[] = {
        {"/api/video?index=1", R"({"codec":"H.264","framerate":60,"bitrate":100})", 4708},
        {"/api/protocol?index=0", R"({"rtspPort":0,"rtspEnabled":true})", 4709},
        {"/api/osd?index=1", R"([{"x":5000,"fontSize":0},{"y":9000}])", 4712},
        {"/api/logo?index=0", R"({"enable":1,"name":"main.bmp"})", 4711},
        {"/api/chroma?index=2", R"({"brightness":70})", 4865},
        {"/api/audio", R"({"codec":"G.711","sampleRate":8000})", 4704},
        {"/api/output", R"({"videoRes":"3840*2160"})", 4706},
        {"/api/storage", R"({"serverIP":"10.3.3.3","place":2})", 4704},
    };
    for (const auto& c : cases) {
        standIn->clear();
        const Answer a = request("POST", c.target, c.body);
        EXPECT_EQ(a.status, 200) << c.target << " " << a.body;
        EXPECT_EQ(a.body, "{}") << c.target;
        ASSERT_TRUE(standIn->waitForCode(c.code)) << c.target;
        EXPECT_EQ(standIn->codes(), std::vector<int>{c.code}) << c.target;
    }
    // The clamps apply on the way (checked in detail on the handler).
    const auto saved = savedSettings();
    EXPECT_EQ(saved.video[1].bitrate, 1000);
    EXPECT_EQ(saved.protocol[0].rtspPort, 554);
    EXPECT_EQ(saved.osd[1][1].y, 500);
    EXPECT_EQ(saved.chroma[1].brightness, 70);
    EXPECT_EQ(saved.sysInfo.serverIP, "10.3.3.3");
    EXPECT_EQ(Json(request("GET", "/api/video?index=1").body).text("codec"), "H.264");
    const Answer a = request("POST", "/api/httpset", R"({"serverIP":"10.4.4.4"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(Json(request("GET", "/api/httpupgrade").body).text("serverIP"), "10.4.4.4");
}

// A document made of a record and a descriptor alone: served, stored in its own section after
// all others, changed key by key, refused with its reason when too long.
TEST_F(EndToEndTest, TheLabelDocumentIsServedAndStoredByItsDescriptor) {
    EXPECT_EQ(request("GET", "/api/label").body, R"({"name":"","location":""})");
    EXPECT_EQ(request("POST", "/api/label", R"({"name":"Cam \"A\"","location":"Hall 2"})").status,
              200);
    EXPECT_EQ(request("POST", "/api/label", R"({"location":"Hall 3"})").status, 200);
    EXPECT_EQ(request("GET", "/api/label").body, R"({"name":"Cam \"A\"","location":"Hall 3"})");
    const std::string tooLong(enc::DeviceLabel::kMaxLabel + 1, 'x');
    const Answer refused = request("POST", "/api/label", R"({"name":")" + tooLong + "\"}");
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("at most 63 bytes"), std::string::npos) << refused.body;

    auto saved = savedSettings();
    EXPECT_EQ(saved.stored<enc::DeviceLabel>(0)->name, "Cam \"A\"");
    EXPECT_EQ(saved.stored<enc::DeviceLabel>(0)->location, "Hall 3");
    const std::string text = settingsText();
    EXPECT_GT(text.find("[label]"), text.find("[sub_srt]")) << text;
    EXPECT_TRUE(standIn->codes().empty());  // nothing for the media process
}

TEST_F(EndToEndTest, PasswordChangeIsStoredInTheSettings) {
    EXPECT_EQ(testsupport::curl(
                  "http://127.0.0.1:" + std::to_string(server->boundPort()) + "/sys/password",
                  "--digest -u admin:740163 --data 'user=admin&password=n3w-pass'")
                  .status,
              200);
    const auto saved = savedSettings();
    EXPECT_EQ(saved.author, "admin");
    EXPECT_EQ(saved.pwd, "n3w-pass");
    EXPECT_EQ(request("GET", "/api/audio").status, 401);
    credentials = "admin:n3w-pass";
    EXPECT_EQ(request("GET", "/api/audio").status, 200);
}

// Bodies built to break the worker or another program's file: refused on the wire with a
// reason, nothing stored, nothing run.
TEST_F(EndToEndTest, HostileBodiesAreRefusedWithoutSaving) {
    Answer a = request("POST", "/api/video", std::string(1000, '['));
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body.find("nested deeper than 32"), std::string::npos) << a.body;
    a = request("POST", "/api/wifi", R"({"essid":"office\n}\nnetwork={","key":"12345678"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body.find("control characters"), std::string::npos) << a.body;
    a = request("POST", "/api/wifi", R"({"essid":"off\"ice","key":"12345678","encrypt":1})");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(Json(a.body).text("error").rfind("essid", 0), 0u) << a.body;
    a = request(
        "POST", "/api/network",
        R"({"ip":"10.0.0.5","mask":"255.255.255.0","gate":"10.0.0.1","dnsFirst":"1.2.3."})");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(Json(a.body).text("error").rfind("dnsFirst", 0), 0u) << a.body;
    EXPECT_FALSE(testsupport::fileExists(settingsPath()));
    EXPECT_TRUE(board.boardLog().empty());
    // The worker survived all of it.
    EXPECT_EQ(request("GET", "/api/video?index=0").status, 200);
}

}  // namespace

namespace {

// One outputs status update of the main stream, as the media link would deliver it.
void reportMainOutputs(enc::MediaState& media, uint64_t bytes) {
    enc::OutputStatusEntry http{};
    http.protocol = 4;
    http.state = enc::kOutputServing;
    http.receivers = 2;
    http.bytes = bytes;
    std::snprintf(http.address, sizeof http.address, "0.0.0.0:8081");
    enc::OutputStatusEntry udp{};
    udp.protocol = 1;
    udp.state = enc::kOutputFailed;
    std::snprintf(udp.address, sizeof udp.address, "127.0.0.1:20000");
    std::snprintf(udp.stateText, sizeof udp.stateText, "sluice_open returned 19");
    enc::OutputsStatusTotals totals;
    totals.sequence = static_cast<uint32_t>(bytes);
    totals.encoderBitrate = 2000000;
    totals.encoderFpsMilli = 30000;
    for (const auto& part : enc::outputsStatusParts(totals, {http, udp})) {
        std::vector<uint8_t> datagram(enc::kMediaHeaderSize);
        const int32_t code = enc::kCodeOutputsStatus;
        std::memcpy(datagram.data() + 8, &code, sizeof code);
        datagram.insert(datagram.end(), part.begin(), part.end());
        ASSERT_TRUE(media.applyMessage(datagram.data(), datagram.size()));
    }
}

}  // namespace

TEST_F(EndToEndTest, OutputsStatusTellsEachOutputAndWhetherTheMediaProcessReports) {
    Answer a = request("GET", "/api/outputs-status?index=0");
    EXPECT_EQ(a.status, 200);
    Json before(a.body);
    ASSERT_TRUE(before.ok()) << a.body;
    EXPECT_TRUE(cJSON_IsTrue(before.member("stale"))) << a.body;  // nothing reported yet

    reportMainOutputs(media, 1000);
    a = request("GET", "/api/outputs-status?index=0");
    EXPECT_EQ(a.status, 200);
    Json doc(a.body);
    ASSERT_TRUE(doc.ok()) << a.body;
    EXPECT_TRUE(cJSON_IsFalse(doc.member("stale"))) << a.body;
    const cJSON* outputs = doc.member("outputs");
    ASSERT_EQ(cJSON_GetArraySize(outputs), 2) << a.body;
    const cJSON* http = cJSON_GetArrayItem(outputs, 0);
    EXPECT_STREQ(cJSON_GetObjectItem(http, "protocol")->valuestring, "HTTP");
    EXPECT_STREQ(cJSON_GetObjectItem(http, "address")->valuestring, "0.0.0.0:8081");
    EXPECT_STREQ(cJSON_GetObjectItem(http, "state")->valuestring, "serving");
    EXPECT_EQ(cJSON_GetObjectItem(http, "receivers")->valueint, 2);
    EXPECT_EQ(cJSON_GetObjectItem(http, "bytes")->valuedouble, 1000);
    const cJSON* udp = cJSON_GetArrayItem(outputs, 1);
    EXPECT_STREQ(cJSON_GetObjectItem(udp, "state")->valuestring, "failed");
    EXPECT_STREQ(cJSON_GetObjectItem(udp, "stateText")->valuestring, "sluice_open returned 19");

    a = request("GET", "/api/outputs-status?index=1");  // the sub stream never reported
    EXPECT_NE(a.body.find(R"("stale":true)"), std::string::npos) << a.body;
    EXPECT_EQ(request("GET", "/api/outputs-status?index=2").status, 500);
    EXPECT_EQ(request("POST", "/api/outputs-status?index=0", "{}").status, 500);
}

TEST_F(EndToEndTest, MetricsNeedTheBearerTokenSetThroughSecurity) {
    server->setMetrics(
        [this](std::string_view token) { return handler->metricsToken().matches(token); },
        [this] { return enc::MetricsPage::render(media, {}, enc::MediaState::nowMs()); });
    reportMainOutputs(media, 4321);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->boundPort()) + "/metrics";
    const std::string token = "scrape-0123456789abcdef";
    auto scrape = [&](const std::string& header) {
        return testsupport::curl(url, header.empty() ? "" : "-H '" + header + "'");
    };
    // No token set yet: even a bearer header gets nothing.
    Answer a = scrape("Authorization: Bearer " + token);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body.find("encoder_"), std::string::npos);

    a = request(
        "POST", "/api/security",
        R"({"httpsOnly":0,"provisionLock":0,"rtspAuth":1,"metricsToken":")" + token + R"("})");
    ASSERT_EQ(a.status, 200) << a.body;
    const uint64_t failuresBefore = server->counters().authFailures;
    for (const std::string& header : std::vector<std::string>{
             std::string(), "Authorization: Bearer scrape-0123456789abcdeX",
             "Authorization: bearer " + token, "Authorization: Basic YWRtaW46NzQwMTYz"}) {
        a = scrape(header);
        EXPECT_EQ(a.status, 401) << header;
        EXPECT_EQ(a.body.find("encoder_"), std::string::npos) << header;
    }
    EXPECT_EQ(server->counters().authFailures, failuresBefore + 3);  // a header was sent thrice

    a = scrape("Authorization: Bearer " + token);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.body.find("encoder_output_sent_bytes_total{stream=\"main\",protocol=\"HTTP\","
                          "destination=\"0.0.0.0:8081\"} 4321\n"),
              std::string::npos)
        << a.body;
    EXPECT_NE(a.body.find("encoder_output_state{stream=\"main\",protocol=\"UDP\","
                          "destination=\"127.0.0.1:20000\"} 5\n"),
              std::string::npos);
    EXPECT_NE(a.body.find("encoder_media_process_reporting{stream=\"sub\"} 0\n"),
              std::string::npos);
    EXPECT_NE(a.body.find("quillon_http_requests_total "), std::string::npos);
}
