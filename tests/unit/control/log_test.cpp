// The diagnostic log: exact entries, dropped messages, writers taking turns.
#include <sys/stat.h>

#include <thread>

#include "control/log.h"
#include "test_support.h"

namespace qen::test {
namespace {

// Each test writes to a fresh temporary directory with an emptied log. TearDown clears the log
// path before removing the directory.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    path = dir / "qenlog.txt";
    SetLogPath(path.string());
    EmptyLog();
  }
  void TearDown() override {
    SetLogPath("");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir, path;
};

// Each entry is the printf-formatted text followed by CRLF and an empty CRLF line. %x gives hex
// without padding, so E_FAIL prints as 80004005 and 0 as 0.
TEST_F(LogTest, EntriesAreTheFormattedTextFollowedByAnEmptyLine) {
  WriteLog("Login succeeded");
  WriteLog("Answer failed %x", E_FAIL);
  WriteLog("SetCDR_Duartion failed, %s", "no such table");
  WriteLog("RTCRS_REGISTERED %x", 0);
  EXPECT_EQ(ReadFile(path),
            "Login succeeded\r\n\r\nAnswer failed 80004005\r\n\r\n"
            "SetCDR_Duartion failed, no such table\r\n\r\nRTCRS_REGISTERED 0\r\n\r\n");
}

// The log file is made read-only after the first entry. The second entry is lost without any
// error, and the first stays intact.
TEST_F(LogTest, AMessageThatCannotBeWrittenIsDroppedSilently) {
  WriteLog("first");
  ::chmod(path.c_str(), 0444);
  // Under rights that ignore file modes the file stays writable and the test would prove nothing,
  // so it is skipped.
  if (::access(path.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore file modes";
  WriteLog("second");
  EXPECT_EQ(ReadFile(path), "first\r\n\r\n");
}

// A failed open loses only the current message. The next write creates the file again, and it
// holds only the later entry.
TEST_F(LogTest, AnOpenFailureDropsTheMessageAndLaterOnesStillArrive) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // opening it for writing fails, whoever we are
  WriteLog("lost");
  std::filesystem::remove(path);
  WriteLog("kept");
  EXPECT_EQ(ReadFile(path), "kept\r\n\r\n");
}

// The temporary directory, 250 characters and "/qenlog.txt" together pass 260 characters, so the
// log file must not be created.
TEST_F(LogTest, PathsOfTwoHundredSixtyCharactersOrMoreAreNotWritten) {
  std::string longDir = dir.string() + "/" + std::string(250, 'd');
  std::filesystem::create_directories(longDir);
  SetLogPath(longDir + "/qenlog.txt");
  WriteLog("lost");
  EXPECT_FALSE(std::filesystem::exists(longDir + "/qenlog.txt"));
}

// Two threads each write 200 entries of 300 identical letters. Splitting on the blank line must
// give 400 entries, each wholly a's or wholly b's, so no entry was cut into by the other thread.
TEST_F(LogTest, WritersOnTwoThreadsNeverInterleave) {
  const std::string a(300, 'a'), b(300, 'b');
  auto writer = [](const std::string& text) {
    for (int i = 0; i < 200; ++i) WriteLog("%s", text.c_str());
  };
  std::thread t1(writer, a), t2(writer, b);
  t1.join();
  t2.join();
  std::string log = ReadFile(path);
  size_t pos = 0, entries = 0;
  while (pos < log.size()) {
    size_t end = log.find("\r\n\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string entry = log.substr(pos, end - pos);
    EXPECT_TRUE(entry == a || entry == b) << entry.substr(0, 40);
    pos = end + 4;
    ++entries;
  }
  EXPECT_EQ(entries, 400u);
}

}  // namespace
}  // namespace qen::test
