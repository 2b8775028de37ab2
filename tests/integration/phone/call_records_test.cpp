// One call detail record per call in the SQLite history, announced by NewCDR
// and read back through LoadHistory.
#include <map>
#include <regex>

#include "tests/integration/phone/phone_harness.h"

namespace qen::test {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class CallRecords : public PhoneTest {
 protected:
  // NewCDR's arguments: id, name, uri, type, answered, date, time, duration.
  std::vector<Variant> NextRecord(size_t from) {
    auto e = WaitEvent("NewCDR", from);
    return e ? e->args : std::vector<Variant>{};
  }
  static std::string S(const Variant& v) { return v.AsBstr().Utf8(); }

  // The history text cut into records: a record ends after field 6 for
  // "Missed", after field 7 when that is "0", after field 8 otherwise.
  static std::map<int, std::vector<std::string>> Records(const std::string& text) {
    std::vector<std::string> fields;
    for (size_t at = 0, bar; (bar = text.find('|', at)) != std::string::npos; at = bar + 1)
      fields.push_back(text.substr(at, bar - at));
    std::map<int, std::vector<std::string>> out;
    for (size_t i = 0; i + 6 <= fields.size();) {
      size_t n = fields[i + 3] == "Missed" ? 6 : (i + 6 < fields.size() && fields[i + 6] == "0" ? 7 : 8);
      if (i + n > fields.size()) break;
      out[std::stoi(fields[i])] = std::vector<std::string>(fields.begin() + i, fields.begin() + i + n);
      i += n;
    }
    return out;
  }
};

TEST_F(CallRecords, AnsweredMissedAndRejectedCallsAreRecorded) {
  ASSERT_TRUE(LogOn());
  EXPECT_EQ(host.events().Count("DatabaseInitializationError"), 0u);

  // Dialed and answered: the record comes when the call ends, with its duration.
  size_t dialed = Mark();
  ASSERT_TRUE(Dial("202", "Alice O'Neil"));
  ASSERT_TRUE(WaitEvent("SessionEstablished", dialed));
  ASSERT_TRUE(WaitEvent("CallDurationUpdate", dialed, "00:00:01", 3s));
  EXPECT_EQ(host.events().Count("NewCDR"), 0u) << "no record before the call ends";
  ASSERT_TRUE(Call(dm::HangupCall));
  auto a = NextRecord(dialed);
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(S(a[1]), "Alice O'Neil");
  EXPECT_EQ(S(a[2]), Bare("202"));
  EXPECT_EQ(S(a[3]), "Dialed");
  EXPECT_TRUE(a[4].AsBool());
  EXPECT_THAT(S(a[7]), MatchesRegex("00:00:0[1-3]"));

  // Offered, then given up by the caller: missed.
  size_t missed = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(WaitEvent("IncomingSession", missed));
  ASSERT_TRUE(PhoneDo("203", "hangup"));
  auto b = NextRecord(missed);
  ASSERT_EQ(b.size(), 8u);
  EXPECT_THAT(S(b[2]), ::testing::StartsWith("sip:203@127.0.0.1"));
  EXPECT_EQ(S(b[3]), "Missed");
  EXPECT_FALSE(b[4].AsBool());
  EXPECT_EQ(S(b[7]), "");

  // Offered and rejected here: received, not answered.
  Phone("203").ClearEvents();
  size_t rejected = Mark();
  ASSERT_TRUE(PhoneDo("203", "dial", Uri("201")));
  ASSERT_TRUE(WaitEvent("IncomingSession", rejected));
  ASSERT_TRUE(Call(dm::HangupCall));
  auto c = NextRecord(rejected);
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(S(c[3]), "Received");
  EXPECT_FALSE(c[4].AsBool());
  EXPECT_EQ(host.events().Count("SaveCdrFailed"), 0u);

  // The same three rows come back in the history text of the logged-on user.
  Variant history = Invoke(dm::LoadHistory);
  ASSERT_EQ(history.Type(), VarType::Bstr);
  auto records = Records(S(history));
  ASSERT_EQ(records.size(), 3u) << S(history);
  auto& ra = records[a[0].AsI4()];
  ASSERT_EQ(ra.size(), 8u) << S(history);
  EXPECT_EQ(ra[1], "Alice O'Neil");
  EXPECT_EQ(ra[3], "Dialed");
  EXPECT_EQ(ra[6], "1");
  EXPECT_EQ(ra[7], S(a[7]));
  auto& rb = records[b[0].AsI4()];
  ASSERT_EQ(rb.size(), 6u) << S(history);
  EXPECT_EQ(rb[3], "Missed");
  auto& rc = records[c[0].AsI4()];
  ASSERT_EQ(rc.size(), 7u) << S(history);
  EXPECT_EQ(rc[3], "Received");
  EXPECT_EQ(rc[6], "0");
}

}  // namespace
}  // namespace qen::test
