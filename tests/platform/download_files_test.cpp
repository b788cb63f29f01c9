/*
 * Checks how a download gets its file name and how it reaches the folder. The first tests cover
 * the name rules alone: cleaning a suggested name, shortening it and numbering it. The fixture
 * tests then take a PartialDownload from create, through a file written at its partial path, to
 * finish or discard, and look at what the folder holds afterwards.
 */
#include "platform/download_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, named after the process and the test, so runs side
// by side do not meet.
class DownloadFolder : public testing::Test {
  protected:
    void SetUp() override {
        m_folder =
            fs::temp_directory_path() / ("download-files-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name; its files would upset the
        // counts and the numbering.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    void put(const std::string& name, const std::string& text) { std::ofstream(m_folder / name) << text; }
    // A file that cannot be opened reads as an empty string.
    std::string read(const std::string& name) const {
        std::ifstream in(m_folder / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A set, because the folder is listed in no fixed order. Hidden files are included, so partial
    // files are counted.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_folder)) found.insert(entry.path().filename());
        return found;
    }

    fs::path m_folder;
};

TEST(DownloadNames, SuggestedNamesAreCleaned) {
    struct Case {
        std::string_view suggested;
        std::string_view clean;
    };
    // Only the last part of a path is kept, with "/" and "\" both as separators, and then outer
    // dots and spaces go: "../../.bashrc" gives ".bashrc" and then "bashrc". Control characters
    // are dropped. When nothing is left, the name is "download".
    constexpr Case cases[] = {
        {"report.pdf", "report.pdf"}, {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},    {"a\\b\\c.txt", "c.txt"},
        {"..", "download"},           {"", "download"},
        {" . ", "download"},          {"line\nbreak\x7f.txt", "linebreak.txt"},
        {"trailing. . ", "trailing"}, {"été.txt", "été.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::clean_download_name(c.suggested), c.clean) << c.suggested;
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "é";  // two bytes each
    // The name has 150 * 2 + 4 = 304 bytes, so it must be cut to fit 200. A cut through the middle
    // of an "é" would leave half a character before ".pdf" and fail the last check.
    const auto clean = platform::clean_download_name(stem + ".pdf");
    EXPECT_LE(clean.size(), 200u);
    EXPECT_TRUE(clean.ends_with("é.pdf")) << clean;
}

TEST(DownloadNames, NumbersGoBeforeTheExtension) {
    EXPECT_EQ(platform::numbered_name("report.pdf", 0), "report.pdf");
    EXPECT_EQ(platform::numbered_name("report.pdf", 1), "report (1).pdf");
    // Only the last dot starts the extension.
    EXPECT_EQ(platform::numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(platform::numbered_name("README", 3), "README (3)");
    // A leading dot is part of the name and starts no extension, so the number goes to the end.
    EXPECT_EQ(platform::numbered_name(".profile", 1), ".profile (1)");
}

// The existing file keeps its bytes, and the download takes the first free number.
TEST_F(DownloadFolder, AnExistingFileIsNeverReplaced) {
    put("report.pdf", "old");
    put("report (1).pdf", "older");
    auto download = platform::PartialDownload::create(m_folder, "report.pdf");
    ASSERT_TRUE(download) << download.error();
    // Plays the engine's part, which writes to the partial path before finish gives the file its
    // final name.
    std::ofstream(download->partial_path()) << "new";
    auto final_path = download->finish();
    ASSERT_TRUE(final_path) << final_path.error();
    EXPECT_EQ(final_path->filename(), "report (2).pdf");
    EXPECT_EQ(read("report.pdf"), "old");
    EXPECT_EQ(read("report (1).pdf"), "older");
    EXPECT_EQ(read("report (2).pdf"), "new");
    // Three files and no more: the partial name is gone after finish.
    EXPECT_EQ(names().size(), 3u);
}

// While it runs the download stands under a hidden partial name only; a failed one leaves
// nothing, including the engine's own file beside it.
TEST_F(DownloadFolder, AnUnfinishedDownloadLeavesNothing) {
    put("report.pdf", "old");
    {
        auto download = platform::PartialDownload::create(m_folder, "report.pdf");
        ASSERT_TRUE(download) << download.error();
        const auto partial = download->partial_path().filename().string();
        EXPECT_TRUE(partial.starts_with(".report.pdf.")) << partial;
        EXPECT_TRUE(partial.ends_with(".part")) << partial;
        std::ofstream(download->partial_path().string() + ".wkdownload") << "half";
        // The old file, the engine's file and the partial file, which create has already made,
        // since nothing here writes to it.
        EXPECT_EQ(names().size(), 3u);
        download->discard();
        EXPECT_EQ(names(), std::set<std::string>{"report.pdf"});
    }
    {
        auto dropped = platform::PartialDownload::create(m_folder, "other.bin");
        // Leaving the scope must clean up just as discard does.
        ASSERT_TRUE(dropped);
    }  // dropped without being finished
    EXPECT_EQ(names(), std::set<std::string>{"report.pdf"});
    EXPECT_EQ(read("report.pdf"), "old");
}

TEST_F(DownloadFolder, TwoDownloadsOfOneNameGetTwoFiles) {
    auto first = platform::PartialDownload::create(m_folder, "a.txt");
    auto second = platform::PartialDownload::create(m_folder, "a.txt");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->partial_path(), second->partial_path());
    // The final name is settled in finish, not in create: the second download finishes first and
    // gets "a.txt", so the first has to take the next number.
    EXPECT_EQ(second->finish()->filename(), "a.txt");
    EXPECT_EQ(first->finish()->filename(), "a (1).txt");
}

}  // namespace
