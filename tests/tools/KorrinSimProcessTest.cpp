// korrin-sim as a program: on a sandbox board, with a bound client socket in Quillon's place
// and Debian's ffprobe reading what it casts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "KorrinSimProcess.h"
#include "RtmpServers.h"
#include "TestSupport.h"

using namespace toolstest;
using sluicetest::UdpReceiver;

namespace {

// Record codes and offsets of the media link.
constexpr int kInputSignal = 4715;
constexpr int kAudioInput = 4716;
constexpr int kEncodeStatus = 4717;
constexpr int kActiveStream = 4719;
constexpr int kSystemStatus = 4864;
constexpr int kRtmpStatus = 4866;

std::string video(const std::string& section, const std::string& codec,
                  const std::string& resolution, int fps = 25, int kbps = 500) {
    return "[" + section + "]\ncodec=" + codec + "\nresolution=" + resolution +
           "\nframerate=" + std::to_string(fps) + "\ngop=" + std::to_string(fps) +
           "\nbitrate=" + std::to_string(kbps) + "\n\n";
}

// RTSP, on by default on port 554, stays off in the tests that do not look at it.
std::string udpTs(const std::string& section, const std::string& address, int port) {
    return "[" + section + "]\ntsEnabled=1\ntsAddr=" + address +
           "\ntsPort=" + std::to_string(port) + "\nrtspEnabled=0\n\n";
}

// Long enough for SRT (10-79 characters), and unlikely to appear in a log by chance.
constexpr const char* kPassphrase = "sim-secret-7Qx2v9";

std::string srtListener(const std::string& section, int port,
                        const std::string& passphrase = kPassphrase) {
    return "[" + section + "]\nenabled=1\nmode=listener\nport=" + std::to_string(port) +
           "\nlatency=120\npassphrase=" + passphrase + "\nkeyLength=16\n\n";
}

std::string srtUrl(int port, const std::string& passphrase = kPassphrase) {
    return "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller" +
           (passphrase.empty() ? "" : "&passphrase=" + passphrase);
}

// A small main stream and a tiny sub stream, so several tests can run side by side.
std::string smallStreams(const std::string& mainProtocol = std::string(),
                         const std::string& mainResolution = "320*240",
                         const std::string& mainCodec = "H.264") {
    const bool hasProtocol = mainProtocol.find("[master_protocol]") != std::string::npos;
    return video("master_video", mainCodec, mainResolution) + mainProtocol +
           (hasProtocol ? "" : "[master_protocol]\nrtspEnabled=0\n\n") +
           video("sub_video", "H.264", "160*120", 15, 200) + "[sub_protocol]\nrtspEnabled=0\n\n";
}

bool encodes(const std::vector<uint8_t>& encode, int entry, int w, int h, int fps) {
    return i32(encode, entry * 32) == w && i32(encode, entry * 32 + 4) == h &&
           i32(encode, entry * 32 + 8) == fps;
}

class KorrinSimTest : public ::testing::Test {
protected:
    void writeSettings(const std::string& ini) {
        testsupport::writeFile(board.path("/mnt/config/encoder.ini"), ini);
    }
    KorrinSimProcess* start(const std::vector<std::string>& options = {},
                            const std::string& execPrefix = std::string()) {
        m_sims.push_back(std::make_unique<KorrinSimProcess>(board.root(), options, execPrefix));
        EXPECT_TRUE(m_sims.back()->ok()) << m_sims.back()->output();
        return m_sims.back().get();
    }
    // Every run ends cleanly on SIGTERM (a sanitizer report would make it fail).
    void TearDown() override {
        for (auto& sim : m_sims) {
            const int status = sim->stop();
            EXPECT_TRUE(status == -2 || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << status << "\n"
                << sim->output();
        }
    }

    testsupport::SandboxBoard board;
    LinkClient link{board.root()};

private:
    std::vector<std::unique_ptr<KorrinSimProcess>> m_sims;
};

}  // namespace

TEST_F(KorrinSimTest, StatusRecordsCarryTheInputAndWhatEachStreamReallyEncodes) {
    ASSERT_TRUE(link.ok());
    writeSettings(smallStreams());
    auto sim = start();
    ASSERT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 0, 320, 240, 25) && encodes(r, 1, 160, 120, 15);
    })) << sim->output();
    ASSERT_TRUE(link.waitFor(kSystemStatus,
                             [](const std::vector<uint8_t>& r) { return i32(r, 328) == 320; }));
    ASSERT_TRUE(link.waitFor(kActiveStream, [](const std::vector<uint8_t>& r) {
        return text(r, 4, 64).find("H.264 320*240") == 0;
    })) << text(link.last(kActiveStream), 4, 64);

    // Sizes and fields at the media link's offsets.
    const auto input = link.last(kInputSignal);
    ASSERT_EQ(input.size(), 16u);
    EXPECT_NE(u16(input, 6) & 3, 0);  // signal present
    EXPECT_EQ(std::vector<int>({u16(input, 8), u16(input, 10), u16(input, 12), u16(input, 14)}),
              std::vector<int>({'P', 1920, 1080, 60}));
    const auto audio = link.last(kAudioInput);
    ASSERT_EQ(audio.size(), 20u);
    EXPECT_EQ(text(audio, 4, 8) + " " + std::to_string(i32(audio, 12)) + " " +
                  std::to_string(u16(audio, 16)),
              "PCM 48000 16");
    const auto system = link.last(kSystemStatus);
    ASSERT_EQ(system.size(), 364u);
    EXPECT_GT(i32(system, 0), 0);
    EXPECT_EQ(text(system, 4, 64) + " " + text(system, 68, 64), "HDMI HDMI");
    std::vector<int> sizes;
    for (size_t offset : {332, 336, 340, 348, 352, 356}) {
        sizes.push_back(i32(system, offset));
    }
    // Main height and rate, the input's rate, then the sub stream's size and rate.
    EXPECT_EQ(sizes, std::vector<int>({240, 25, 60, 160, 120, 15}));
    EXPECT_EQ(link.last(kEncodeStatus).size(), 128u);
    const auto active = link.last(kActiveStream);
    ASSERT_EQ(active.size(), 132u);
    EXPECT_EQ(i32(active, 0), 0);  // the main stream
    EXPECT_NE(text(active, 68, 64).find("AAC 48000Hz"), std::string::npos);

    // Every period brings the set again.
    const size_t seen = link.count(kInputSignal);
    EXPECT_TRUE(testsupport::waitFor([&] { return link.count(kInputSignal) >= seen + 2; },
                                     std::chrono::seconds(5)));
    EXPECT_TRUE(link.headersWellFormed());

    const int status = sim->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sim->stop(), -2);  // already reaped
    EXPECT_FALSE(testsupport::fileExists(board.path("/tmp/server.socket")));
    EXPECT_NE(sim->output().find("korrin-sim: stopping"), std::string::npos);
}

// An interlaced 640x360 input at 50 fields: a "0*0" main stream takes its size and at most
// its 25 frames. The control file then takes the signal away while it runs.
TEST_F(KorrinSimTest, InputOptionsAndTheControlFileShowInTheRecords) {
    ASSERT_TRUE(link.ok());
    writeSettings(video("master_video", "H.264", "0*0", 30) +
                  video("sub_video", "H.264", "160*120", 15, 200));
    const std::string control = board.path("/tmp/korrin-control");
    auto sim = start({"--interlaced", "--input-size", "640x360", "--input-rate", "50", "--line-in",
                      "--status-interval", "200", "--control", control});
    ASSERT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 0, 640, 360, 25);
    })) << sim->output();
    const auto input = link.last(kInputSignal);
    EXPECT_EQ(u16(input, 6), 1);
    EXPECT_EQ(u16(input, 8), 'I');
    EXPECT_EQ(u16(input, 10), 640);
    EXPECT_EQ(u16(input, 14), 50);
    EXPECT_EQ(u16(link.last(kAudioInput), 16), 100);  // the line input
    EXPECT_EQ(i32(link.last(kSystemStatus), 340), 25);

    testsupport::writeFile(control, "signal=0\n");
    ASSERT_TRUE(link.waitFor(kSystemStatus, [](const std::vector<uint8_t>& r) {
        return text(r, 132, 64) == "No Signal";
    })) << sim->output();
    EXPECT_EQ(u16(link.last(kInputSignal), 6), 0);
    EXPECT_EQ(text(link.last(kSystemStatus), 260, 64), "No Signal");
    EXPECT_TRUE(sim->waitForOutput("input now: HDMI No Signal"));
    // The streams go on, showing the "no signal" picture.
    EXPECT_TRUE(encodes(link.last(kEncodeStatus), 0, 640, 360, 25));
}

// ffprobe calls the encrypted listener as a caller would; a new passphrase in the settings
// reopens the listener on change code 4709, a passphrase libsrt refuses skips only that
// output, and no passphrase ever shows in the log.
TEST_F(KorrinSimTest, SrtListenerIsReadByFfprobeWithThePassphraseAndReopensOnTheProtocolCode) {
    ASSERT_TRUE(link.ok());
    writeSettings(smallStreams(srtListener("master_srt", 0)));
    auto sim = start();
    const int first = sim->waitForPort("SRT listener on port");
    ASSERT_NE(first, 0) << sim->output();
    std::string details;
    EXPECT_EQ(probe(srtUrl(first), &details), "h264 320x240,aac") << details;
    // Without the secret the listener refuses the caller.
    EXPECT_EQ(probe(srtUrl(first, std::string()) + "&connect_timeout=3000000", &details), "")
        << details;

    const std::string renewed = "sim-secret-renewed-3Kp";
    writeSettings(smallStreams(srtListener("master_srt", 0, renewed)));
    ASSERT_TRUE(link.sendCode(4709));
    const int second = sim->waitForPort("SRT listener on port", 2);
    ASSERT_NE(second, 0) << sim->output();
    EXPECT_EQ(probe(srtUrl(second, renewed), &details), "h264 320x240,aac") << details;

    // A passphrase the library refuses (nine characters, one short) skips that output only.
    UdpReceiver udp;
    writeSettings(smallStreams(udpTs("master_protocol", "127.0.0.1", udp.port()) +
                               srtListener("master_srt", 0, "too-short")));
    ASSERT_TRUE(link.sendCode(4709));
    EXPECT_TRUE(sim->waitForOutput("SRT listener on port 0: not cast, option passphrase refused"))
        << sim->output();
    EXPECT_TRUE(
        sim->waitForOutput("UDP TS to 127.0.0.1:" + std::to_string(udp.port()) + ": casting"))
        << sim->output();
    for (const std::string& secret :
         {std::string(kPassphrase), renewed, std::string("too-short")}) {
        EXPECT_EQ(sim->output().find(secret), std::string::npos) << sim->output();
    }
}

TEST_F(KorrinSimTest, ChangeCodesRestartOnlyTheirStreamAndAnUpgradeStopsBoth) {
    ASSERT_TRUE(link.ok());
    UdpReceiver receiver;
    const std::string protocol = udpTs("master_protocol", "127.0.0.1", receiver.port());
    writeSettings(smallStreams(protocol));
    auto sim = start({"--status-interval", "200"});
    ASSERT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 0, 320, 240, 25);
    })) << sim->output();
    std::string details;
    ASSERT_EQ(probeReceived(receiver, &details), "h264 320x240,aac") << details;

    writeSettings(smallStreams(protocol, "480*272"));
    ASSERT_TRUE(link.sendCode(4707));
    ASSERT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 0, 480, 272, 25);
    })) << sim->output();
    EXPECT_EQ(i32(link.last(kSystemStatus), 328), 480);
    EXPECT_EQ(probeReceived(receiver, &details, receiver.joined().size()), "h264 480x272,aac")
        << details;
    const std::string out = sim->output();
    EXPECT_NE(out.find("change code 4707 (main stream encoder settings changed)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("main stream: restarting the encoder"), std::string::npos);
    EXPECT_EQ(out.find("sub stream: restarting the encoder"), std::string::npos);

    // The sub stream's code restarts only the sub encoder.
    writeSettings(video("master_video", "H.264", "480*272") + protocol +
                  video("sub_video", "H.264", "192*108", 10, 200));
    ASSERT_TRUE(link.sendCode(4708));
    ASSERT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 1, 192, 108, 10) && encodes(r, 0, 480, 272, 25);
    })) << sim->output();
    EXPECT_TRUE(sim->waitForOutput("sub stream: restarting the encoder"));
    const std::string after = sim->output();
    EXPECT_EQ(after.find("main stream: restarting the encoder"),
              after.rfind("main stream: restarting the encoder"));

    // Codes without a stream of their own are only logged.
    for (int code : {4711, 4718, 4704}) {
        ASSERT_TRUE(link.sendCode(code));
        EXPECT_TRUE(sim->waitForOutput("change code " + std::to_string(code)));
    }
    EXPECT_TRUE(sim->waitForOutput("change code 4718 (unknown code): noted, nothing to do"));
    EXPECT_TRUE(encodes(link.last(kEncodeStatus), 0, 480, 272, 25));

    // An upgrade stops both streams; a later settings change brings them back.
    ASSERT_TRUE(link.sendCode(100));
    ASSERT_TRUE(link.waitFor(kActiveStream, [](const std::vector<uint8_t>& r) {
        return i32(r, 0) == 2;
    })) << sim->output();
    EXPECT_TRUE(encodes(link.last(kEncodeStatus), 0, 0, 0, 0));
    EXPECT_TRUE(encodes(link.last(kEncodeStatus), 1, 0, 0, 0));
    EXPECT_TRUE(
        sim->waitForOutput("change code 100 (an upgrade is starting): stopping the streams"));
    ASSERT_TRUE(link.sendCode(4707));
    EXPECT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 0, 480, 272, 25) && encodes(r, 1, 192, 108, 10);
    })) << sim->output();
}

TEST_F(KorrinSimTest, ProtocolCodeReopensTheCastersAtTheNewDestination) {
    UdpReceiver first;
    UdpReceiver second;
    // Nothing cast yet: the destinations off the machine are skipped with a message.
    writeSettings(
        smallStreams("[master_protocol]\ntsEnabled=1\ntsAddr=192.168.1.98\ntsPort=20000\n"
                     "multicastEnabled=1\nmulticastAddr=235.250.42.42\nmulticastPort=5000\n"
                     "rtspEnabled=0\n\n"));
    auto sim = start();
    ASSERT_TRUE(sim->waitForOutput("main stream: nothing to cast to")) << sim->output();
    const std::string skipped = sim->output();
    EXPECT_NE(skipped.find("UDP TS to 192.168.1.98:20000 skipped: 192.168.1.98 is not loopback"),
              std::string::npos)
        << skipped;
    EXPECT_NE(skipped.find("multicast to 235.250.42.42:5000 skipped"), std::string::npos);
    EXPECT_NE(skipped.find("--allow-network"), std::string::npos);
    EXPECT_EQ(skipped.find(": casting"), std::string::npos);

    const auto castTo = [&](const UdpReceiver& receiver) {
        writeSettings(smallStreams(udpTs("master_protocol", "127.0.0.1", receiver.port())));
        ASSERT_TRUE(link.sendCode(4709));
        ASSERT_TRUE(
            sim->waitForOutput("127.0.0.1:" + std::to_string(receiver.port()) + ": casting"))
            << sim->output();
    };
    castTo(first);
    std::string details;
    EXPECT_EQ(probeReceived(first, &details), "h264 320x240,aac") << details;

    castTo(second);
    ASSERT_TRUE(testsupport::waitFor([&] { return !second.joined().empty(); }));
    const size_t firstGot = first.joined().size();
    EXPECT_EQ(probeReceived(second, &details), "h264 320x240,aac") << details;
    // The first destination got nothing more while the second got its two seconds.
    EXPECT_EQ(first.joined().size(), firstGot);
    EXPECT_EQ(sim->output().find("restarting the encoder"), std::string::npos);
}

TEST_F(KorrinSimTest, HttpTsServesTheStreamAndATakenPortIsReported) {
    // A listener of our own holds the sub stream's port.
    auto taken = std::make_unique<testsupport::TakenPort>();
    ASSERT_NE(taken->port(), 0);
    const int takenPort = taken->port();
    writeSettings(video("master_video", "H.264", "320*240") +
                  "[master_protocol]\ntsHttpEnabled=1\ntsHttpPort=0\n\n" +
                  video("sub_video", "H.264", "160*120", 15, 200) +
                  "[sub_protocol]\ntsHttpEnabled=1\ntsHttpPort=" + std::to_string(takenPort) +
                  "\n");
    auto sim = start();
    const int mainPort = sim->waitForPort("main stream: HTTP-TS on port");
    ASSERT_NE(mainPort, 0) << sim->output();
    EXPECT_TRUE(sim->waitForOutput("sub stream: HTTP-TS on port " + std::to_string(takenPort) +
                                   ": not cast, sluice_open returned 2"))
        << sim->output();
    // The outputs status (code 4880) names the failed output with its reason; header of 32
    // bytes (stream at 6, output count at 16), entries of 256 (state at 4, bytes at 32,
    // address at 96, reason at 160).
    EXPECT_TRUE(link.waitFor(4880, [&](const std::vector<uint8_t>& r) {
        return r.size() >= 32 + 256 && r[6] == 1 && i32(r, 32 + 4) == 5 &&
               text(r, 32 + 96, 64) == "0.0.0.0:" + std::to_string(takenPort) &&
               text(r, 32 + 160, 96).find("sluice_open returned 2") != std::string::npos;
    })) << sim->output();
    taken.reset();
    std::string details;
    EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(mainPort) + "/", &details),
              "h264 320x240,aac")
        << details;
    // A receiver that stays: the main stream's HTTP output counts its bytes and the receiver.
    testsupport::ChildProcess viewer;
    ASSERT_TRUE(viewer.start(testsupport::curlCommand(
        "http://127.0.0.1:" + std::to_string(mainPort) + "/", {"-o", "/dev/null"})));
    EXPECT_TRUE(link.waitFor(4880, [&](const std::vector<uint8_t>& r) {
        return r.size() >= 32 + 256 && r[6] == 0 && i32(r, 32) == 4 && i32(r, 32 + 4) == 1 &&
               i32(r, 32 + 8) == 1 && i32(r, 32 + 32) > 0 &&
               text(r, 32 + 96, 64) == "0.0.0.0:" + std::to_string(mainPort);
    })) << sim->output();
}

TEST_F(KorrinSimTest, AllowNetworkSendsToAnotherHostInAPrivateNamespace) {
    std::string why;
    if (!testsupport::NetNamespace::available(&why)) {
        GTEST_SKIP() << why;
    }
    testsupport::NetNamespace ns;
    ASSERT_TRUE(ns.ok()) << ns.reason();
    const int port = 45000;  // nothing else listens inside the private namespace
    writeSettings(smallStreams(udpTs("master_protocol", "192.168.77.1", port)));
    auto sim = start({"--allow-network"}, ns.execPrefix());
    ASSERT_TRUE(sim->waitForOutput("192.168.77.1:" + std::to_string(port) + ": casting"))
        << sim->output();
    std::string details;
    EXPECT_EQ(probe("udp://192.168.77.1:" + std::to_string(port) + "?timeout=5000000", &details,
                    ns.peerExecPrefix()),
              "h264 320x240,aac")
        << details;
    // Before the namespace goes away.
    const int status = sim->stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(KorrinSimTest, H265StreamIsEncodedWithLibx265) {
    UdpReceiver receiver;
    writeSettings(
        smallStreams(udpTs("master_protocol", "127.0.0.1", receiver.port()), "320*240", "H.265"));
    auto sim = start();
    ASSERT_TRUE(sim->waitForOutput("main stream: encoding")) << sim->output();
    if (sim->output().find("no libx265") != std::string::npos) {
        EXPECT_NE(sim->output().find("encoding H.264 instead of H.265"), std::string::npos);
        GTEST_SKIP() << "this libavcodec has no libx265";
    }
    std::string details;
    EXPECT_EQ(probeReceived(receiver, &details), "hevc 320x240,aac") << details;
}

TEST_F(KorrinSimTest, WithoutASettingsFileTheDefaultsApply) {
    ASSERT_TRUE(link.ok());
    auto sim = start({"--status-interval", "200"});
    // Main: H.265, "0*0" from the 1080p input to the demo bound; sub: H.264 640x360.
    ASSERT_TRUE(link.waitFor(kEncodeStatus, [](const std::vector<uint8_t>& r) {
        return encodes(r, 0, 1280, 720, 30) && encodes(r, 1, 640, 360, 30);
    })) << sim->output();
    EXPECT_NE(sim->output().find("no settings file at"), std::string::npos);
}

TEST(KorrinSimUsage, HelpAndBadOptions) {
    const std::string sim = "'" + testsupport::programPath("korrin-sim") + "'";
    std::string out;
    EXPECT_EQ(testsupport::shell(sim + " --help", &out), 0);
    EXPECT_NE(out.find("usage: korrin-sim"), std::string::npos);
    EXPECT_NE(out.find("--allow-network"), std::string::npos);
    EXPECT_EQ(testsupport::shell(sim + " --input-size huge 2>&1", &out), 2);
    EXPECT_NE(out.find("bad value 'huge' for size"), std::string::npos) << out;
    EXPECT_EQ(testsupport::shell(sim + " --bogus 2>&1", &out), 2);
}

namespace {

// Both streams name one RTSP port in the settings before korrin-sim starts: one the system
// handed out and took back just now.
int releasedTcpPort() {
    const testsupport::TakenPort held;
    return held.port();
}

std::string rtsp(const std::string& section, int port, const std::string& name) {
    return "[" + section + "]\nrtspEnabled=1\nrtspPort=" + std::to_string(port) +
           "\nrtspName=" + name + "\n\n";
}

}  // namespace

// Both streams on one RTSP port under their names, protected by the web credentials; with
// rtspAuth=0 anybody may view; a taken port is reported and the other outputs run on.
TEST_F(KorrinSimTest, RtspServesBothStreamsWithTheWebCredentials) {
    const int port = releasedTcpPort();
    const int httpPort = releasedTcpPort();
    // The factory credentials' line, as the web server writes it.
    std::string ha1;
    testsupport::shell("printf '%s' admin:HttpServer:740163 | md5sum | cut -c1-32", &ha1);
    ha1.resize(32);
    testsupport::writeFile(board.path("/mnt/config/user.htpasswd"), "admin:HttpServer:" + ha1);
    writeSettings(
        video("master_video", "H.264", "320*240") + rtsp("master_protocol", port, "/main") +
        video("sub_video", "H.264", "160*120", 15, 200) + rtsp("sub_protocol", port, "/sub"));
    auto sim = start();
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port);
    for (const char* stream : {"main stream: RTSP on port ", "sub stream: RTSP on port "}) {
        ASSERT_TRUE(sim->waitForOutput(stream + std::to_string(port) + " at /" +
                                       (stream[0] == 'm' ? "main" : "sub") + ": casting"))
            << sim->output();
    }
    std::string details;
    EXPECT_EQ(probe("rtsp://admin:740163@127.0.0.1:" + std::to_string(port) + "/main", &details),
              "h264 320x240,aac")
        << details;
    EXPECT_EQ(probe("rtsp://admin:740163@127.0.0.1:" + std::to_string(port) + "/sub", &details),
              "h264 160x120,aac")
        << details;
    EXPECT_EQ(probe(url + "/main", &details), "") << details;  // no credentials: 401

    // Anonymous viewing, and the sub stream's port taken: its HTTP-TS still runs.
    testsupport::TakenPort taken;
    writeSettings(
        video("master_video", "H.264", "320*240") + rtsp("master_protocol", port, "/main") +
        "[security]\nrtspAuth=0\n\n" + video("sub_video", "H.264", "160*120", 15, 200) +
        "[sub_protocol]\nrtspEnabled=1\nrtspPort=" + std::to_string(taken.port()) +
        "\nrtspName=/sub\ntsHttpEnabled=1\ntsHttpPort=" + std::to_string(httpPort) + "\n\n");
    ASSERT_TRUE(link.sendCode(4709));
    ASSERT_TRUE(link.sendCode(4710));
    ASSERT_TRUE(sim->waitForOutput("sub stream: RTSP on port " + std::to_string(taken.port()) +
                                   " at /sub: not cast, sluice_open returned 2"))
        << sim->output();
    // ... and in the sub stream's entry of the encode status (byte 12), for Quillon's pages.
    EXPECT_TRUE(link.waitFor(kEncodeStatus, [&](const std::vector<uint8_t>& r) {
        return i32(r, 32 + 12) == taken.port() && i32(r, 12) == 0;
    }));
    ASSERT_TRUE(sim->waitForOutput("HTTP-TS on port " + std::to_string(httpPort) + ": casting"));
    EXPECT_EQ(probe(url + "/main", &details), "h264 320x240,aac") << details;
    EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(httpPort) + "/", &details),
              "h264 160x120,aac")
        << details;
}

TEST_F(KorrinSimTest, RtmpPushReachesNginxAndTheRecordCarriesItsState) {
    sluicetest::NginxRtmp nginx;
    ASSERT_TRUE(nginx.start());
    const std::string secret = "rtmp-Secret-81kq";
    writeSettings(smallStreams(
        "[master_protocol]\nrtspEnabled=0\nrtmpEnabled=1\nrtmpAddr=127.0.0.1\n"
        "rtmpPort=" +
        std::to_string(nginx.port()) +
        "\nrtmpDir=live\nrtmpNode=stream\nrtmpUser=pusher\nrtmpPassword=" + secret + "\n\n"));
    auto sim = start();
    const std::string url = nginx.url();
    ASSERT_TRUE(sim->waitForOutput("RTMP push to " + url + ": casting")) << sim->output();
    // 3: publishing, with the URL as the device shows it (no user information).
    ASSERT_TRUE(link.waitFor(
        kRtmpStatus,
        [&](const std::vector<uint8_t>& r) {
            return r.size() == 1032 && text(r, 0, 1024) == url && i32(r, 1024) == 3;
        },
        std::chrono::seconds(20)))
        << sim->output();
    std::string details;
    EXPECT_EQ(probe(url, &details), "h264 320x240,aac") << details;

    nginx.stop();  // 4: waiting to retry
    EXPECT_TRUE(link.waitFor(kRtmpStatus, [&](const std::vector<uint8_t>& r) {
        return i32(r, 1024) == 4;
    })) << sim->output();
    EXPECT_EQ(sim->output().find(secret), std::string::npos);
}
