/*
 * Checks the wrappers around file system calls on real files: the error texts they build and the
 * limits that read_file keeps. Each test works in its own empty folder, named after the process ID
 * so that test processes running side by side do not share one.
 */
#include "base/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace base {
namespace {

namespace fs = std::filesystem;

class SystemTest : public testing::Test {
  protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("tandemora-base-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same ID may have left.
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    fs::path m_folder;
};

TEST_F(SystemTest, ErrorsNameTheCallAndThePath) {
    const auto missing = m_folder / "missing";
    auto opened = base::open(missing, O_RDONLY);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, ENOENT);
    EXPECT_EQ(opened.error().text(), "open " + missing.string() + ": No such file or directory");
    // The argument replaces the path in the text, while the call and the reason stay.
    EXPECT_EQ(opened.error().text("entry/a"), "open entry/a: No such file or directory");
    EXPECT_EQ(base::lstat(missing).error().text(),
              "lstat " + missing.string() + ": No such file or directory");

    auto folder = base::open(m_folder, O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(base::mkdirat(folder->get(), "made", 0700));
    EXPECT_EQ(base::mkdirat(folder->get(), "made", 0700).error().text(), "mkdir made: File exists");
    // RENAME_EXCHANGE needs both names to exist, so the missing source fails even though "made" is
    // there.
    EXPECT_EQ(base::renameat2(folder->get(), "none", folder->get(), "made", RENAME_EXCHANGE).error().text(),
              "rename none: No such file or directory");
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST_F(SystemTest, ReadsOnlyBoundedRegularFiles) {
    const auto file = m_folder / "file";
    std::ofstream(file) << "12345";
    // The limit is inclusive: five bytes pass with 5, and with 4 the file is refused, not cut
    // short.
    EXPECT_EQ(read_file(file, 5).value(), "12345");
    EXPECT_EQ(read_file(file, 4).error().text(), "read " + file.string() + ": larger than 4 bytes");
    const auto fifo = m_folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_file(fifo, 5).error().text(),
              "read " + fifo.string() + ": not a regular file");  // never waits
    EXPECT_EQ(read_file(m_folder / "none", 5).error().code, ENOENT);
}

}  // namespace
}  // namespace base
