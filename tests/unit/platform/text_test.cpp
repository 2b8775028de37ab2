// UTF-8/UTF-16 conversion and the automation variant's texts.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/variant.h"

namespace {

// glibc's iconv is the independent reference for well-formed text.
std::string Iconv(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open signals failure with (iconv_t)-1, not with a null handle.
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The buffer is larger than any conversion here can need, so a single iconv call converts
  // everything.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  // dstLeft counts the unused tail, which is cut off.
  out.resize(out.size() - dstLeft);
  return out;
}

TEST(Utf, EveryScalarValueRoundTripsAndMatchesIconv) {
  std::string utf32;
  // Starts at 1 so no NUL enters the text, since NUL is covered by EmbeddedNulAndEmptySurvive;
  // surrogate code points are skipped because they are not scalar values.
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // Appends the four bytes low byte first, as UTF-32LE requires: U+20AC gives AC 20 00 00.
    for (int shift = 0; shift < 32; shift += 8) utf32 += static_cast<char>((cp >> shift) & 0xFF);
  }
  const std::string utf8 = Iconv("UTF-8", "UTF-32LE", utf32);
  const std::string utf16bytes = Iconv("UTF-16LE", "UTF-32LE", utf32);
  std::u16string expected16(utf16bytes.size() / 2, u'\0');
  for (size_t i = 0; i < expected16.size(); ++i) {
    // Each UTF-16LE unit is rebuilt from its byte pair, low byte first.
    expected16[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16bytes[2 * i]) |
                                          (static_cast<unsigned char>(utf16bytes[2 * i + 1]) << 8));
  }
  const std::u16string got16 = qen::Utf8ToUtf16(utf8);
  ASSERT_EQ(got16.size(), expected16.size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing more than a million code units.
  EXPECT_TRUE(got16 == expected16);
  EXPECT_TRUE(qen::Utf16ToUtf8(got16) == utf8);
}

TEST(Utf, EmbeddedNulAndEmptySurvive) {
  // The explicit length keeps the NUL inside the string instead of ending it.
  const std::string s("a\0b", 3);
  EXPECT_EQ(qen::Utf8ToUtf16(s), std::u16string(u"a\0b", 3));
  EXPECT_EQ(qen::Utf16ToUtf8(std::u16string(u"a\0b", 3)), s);
  EXPECT_TRUE(qen::Utf8ToUtf16("").empty());
  EXPECT_TRUE(qen::Utf16ToUtf8(u"").empty());
}

TEST(Utf, MalformedUtf8BecomesOneReplacementPerMaximalSubpart) {
  const char16_t R = 0xFFFD;
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // Each maximal subpart gets one replacement. "a\xE2\x82" is a valid but cut-off prefix, so it
  // gives one R. In "\xE0\x80\xAF" the E0 cannot be followed by 80, so each of the three bytes
  // gets its own R.
  const std::vector<Case> cases = {
      {"lone continuation", "\x80", {R}},
      {"invalid lead C0/C1", "\xC0\xAF", {R, R}},
      {"invalid lead F5..FF", "\xF5\x80\xFF", {R, R, R}},
      {"overlong 3-byte", "\xE0\x80\xAF", {R, R, R}},
      {"overlong 4-byte", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"truncated at end", "a\xE2\x82", {u'a', R}},
      {"truncated 2-byte at end", "\xC2", {R}},
      {"truncated before ASCII", "\xF0\x9F\x98x", {R, u'x'}},
      {"truncated before new lead", "\xE2\x82\xE2\x82\xAC", {R, 0x20AC}},
      {"Unicode example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
      {"highest scalar stays", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"last before surrogates stays", "\xED\x9F\xBF", {0xD7FF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qen::Utf8ToUtf16(c.in), c.out) << c.name;
  }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacement) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::u16string in;
    std::string out;
  };
  // In the high-then-pair case only the first unit is replaced, because another high surrogate
  // follows it; the next two units form a valid pair, U+10000, written as four bytes.
  const std::vector<Case> cases = {
      {"lone high at end", {u'a', 0xD800}, "a" + R},
      {"lone low", {0xDC00, u'a'}, R + "a"},
      {"reversed pair", {0xDC00, 0xD800}, R + R},
      {"high then valid pair", {0xD800, 0xD800, 0xDC00}, R + "\xF0\x90\x80\x80"},
      {"high before BMP char", {0xDBFF, u'z'}, R + "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qen::Utf16ToUtf8(c.in), c.out) << c.name;
  }
}

TEST(BStrText, NullReadsAsEmptyButStaysDistinct) {
  BStr null;
  BStr empty(u"");
  EXPECT_TRUE(null.IsNull());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_EQ(null.Utf8(), "");
  EXPECT_EQ(BStr::FromUtf8("Grüße €").Utf8(), "Grüße €");
  // Length counts UTF-16 units: all seven characters lie in the BMP, so the length is 7 even
  // though the UTF-8 text has more bytes.
  EXPECT_EQ(BStr::FromUtf8("Grüße €").Length(), 7u);
}

TEST(VariantText, TypeNamesAndDisplayStrings) {
  struct Case {
    Variant v;
    const char* type;
    const char* shown;
  };
  // A null BStr inside a BSTR variant still reports type BSTR and shows as empty text.
  const std::vector<Case> cases = {
      {Variant(), "EMPTY", ""},
      {Variant::Bool(true), "BOOL", "true"},
      {Variant::Bool(false), "BOOL", "false"},
      {Variant::BoolRaw(1), "BOOL", "true"},  // any nonzero automation boolean is true
      {Variant::I2(-32768), "I2", "-32768"},
      {Variant::I4(2147483647), "I4", "2147483647"},
      {Variant::I4(-5), "I4", "-5"},
      {Variant::Str("sip:alice@127.0.0.1 ☎"), "BSTR", "sip:alice@127.0.0.1 ☎"},
      {Variant::Str(BStr()), "BSTR", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(VarTypeName(c.v.Type()), c.type) << c.shown;
    EXPECT_EQ(c.v.ToDisplayString(), c.shown) << c.type;
  }
}

}  // namespace
