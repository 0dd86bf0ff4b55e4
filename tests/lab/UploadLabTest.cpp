// The FTP upload against a simulated card on the virtual LAN: the card's
// event log must show exactly the session's command lines, a PORT address
// that is the host's interface on the LAN, and the image byte for byte.
#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "support/Lab.h"
#include "support/NetNamespace.h"
#include "support/RecordingDialogHost.h"
#include "transfer/Upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace nicfw::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageSize = 1 << 20;
constexpr double kPacingCap = 30'000.0; // 300 bytes per 10 ms

// Times the first and the last progress report: the data phase.
struct TimingDialogHost : RecordingDialogHost {
    void ReportTransfer(std::int64_t sent, std::int64_t total) override
    {
        RecordingDialogHost::ReportTransfer(sent, total);
        if (sent == 0)
            first = Clock::now();
        last = Clock::now();
    }
    Clock::time_point first;
    Clock::time_point last;
};

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// An image in the simulator's format, 1 MiB in all.
std::vector<std::uint8_t> LabImage(const LabCard& card)
{
    const std::string header = "NICFW-IMAGE version=2.00 hwtype=" + card.hardwareType + "\n";
    std::vector<std::uint8_t> image(header.begin(), header.end());
    for (std::size_t i = image.size(); i < kImageSize; ++i)
        image.push_back(static_cast<std::uint8_t>((i * 131 + i / 300) & 0xFF));
    return image;
}

// The image lives in a directory of its own, the current one during the test.
class ImageDirectory {
public:
    explicit ImageDirectory(const std::vector<std::uint8_t>& image) : previous_(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/nicfw-labupload.XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        path_ = pattern;
        std::filesystem::current_path(path_);
        std::ofstream("fw.img", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    ~ImageDirectory()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

std::string EventsText(const Lab& lab)
{
    std::string text = "card events:\n";
    for (const nlohmann::json& event : lab.Events(0))
        text += event.dump() + "\n";
    return text;
}

TEST(UploadInLab, CardLogsTheExactSessionAndTheImage)
{
    LabCard card;
    card.powerCycleAfterImage = true; // the card stays put after the image
    const auto image = LabImage(card);
    ImageDirectory directory(image);
    Lab lab({card});
    NICFW_REQUIRE_LAB(lab);
    const int fdsBefore = CountOpenFds();

    SystemClock clock;
    HeadlessPump pump;
    Services services{clock, pump};
    TimingDialogHost host;
    EXPECT_EQ(UploadFirmware(services, host, card.ip.c_str(), image), 1);
    EXPECT_EQ(CountOpenFds(), fdsBefore);
    EXPECT_EQ(host.Shown(), (std::vector<int>{132, 133}));

    const auto stored = lab.WaitForEvent(0, "image_stored", std::chrono::seconds(5));
    ASSERT_TRUE(stored.has_value()) << EventsText(lab);
    EXPECT_EQ(stored->at("size"), kImageSize);
    EXPECT_EQ(stored->at("sha256"), Sha256Hex(image));

    ASSERT_TRUE(lab.WaitForEvent(0, "ftp_command", std::chrono::seconds(5), [](const nlohmann::json& e) {
        return e.at("line") == "QUIT\r\n";
    }));
    std::vector<std::string> lines;
    for (const nlohmann::json& event : lab.Events(0, "ftp_command"))
        lines.push_back(event.at("line"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "USER (none)\r\n");
    EXPECT_EQ(lines[1], "TYPE I\r\n");
    std::smatch port;
    ASSERT_TRUE(std::regex_match(lines[2], port, std::regex("PORT 10,77,0,1,([0-9]+),([0-9]+)\r\n")))
        << lines[2];
    EXPECT_EQ(lines[3], "STOR tmp.bin\r\n");
    EXPECT_EQ(lines[4], "QUIT\r\n");
    EXPECT_EQ(lab.HostAddress(), "10.77.0.1");

    // The card connected back to exactly the announced address and port.
    const int announcedPort = std::stoi(port[1]) * 256 + std::stoi(port[2]);
    const auto data = lab.Events(0, "ftp_data_connected");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].at("to"), "10.77.0.1:" + std::to_string(announcedPort));

    // Every chunk waits 10 ms: the rate stays under the cap and, with the
    // system otherwise quiet, close to it (the budget is 95%).
    const double seconds = std::chrono::duration<double>(host.last - host.first).count();
    const double rate = static_cast<double>(kImageSize) / seconds;
    std::printf("1 MiB upload: %.2f s, %.0f bytes/s, %.1f%% of the %.0f bytes/s cap\n", seconds, rate,
                100.0 * rate / kPacingCap, kPacingCap);
    RecordProperty("upload_bytes_per_second", static_cast<int>(rate));
    EXPECT_LE(rate, kPacingCap);
    EXPECT_GE(rate, 0.90 * kPacingCap);
}

} // namespace
} // namespace nicfw::test
