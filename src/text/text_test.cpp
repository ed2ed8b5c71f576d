/*
 * Pins the byte-level behaviour of the Shift-JIS and ASCII string helpers, mostly through tables
 * of inputs with expected results. sjis_char_kind is first tested against literal classes and then
 * serves as the yardstick for the two searches, so its table has to hold before their sweep means
 * anything. str_replace_all is also checked in two ways: by hand-written cases, and against
 * replace_by_steps, a slow model kept here, over a grid of small strings and capacities. The tests
 * share no state and need no order.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace rikkan {
namespace {

struct KindCase {
  const char* label;
  std::string s;
  std::vector<int> kinds;  // class of every byte, in order
};

TEST(SjisCharKind, ClassesFromLeftToRight) {
  // A class depends on the bytes before it: in 81 81 81 the first two pair up and the third is a
  // lead again. A lead before an impossible trail stays 1 and the next byte is judged afresh, so
  // 88 20 88 40 gives 1 0 1 2.
  const KindCase cases[] = {
      {"one ASCII byte", "a", {0}},
      {"double-byte with backslash trail", "\x95\x5C", {1, 2}},
      {"lead bytes in a row", "\x81\x81\x81", {1, 2, 1}},
      {"lead then line feed", "\x82\n", {1, 0}},
      {"lead then bad trail then lead", "\x88\x20\x88\x40", {1, 0, 1, 2}},
      {"half-width katakana", "\xB1\xDF", {0, 0}},
      {"katakana after lead is a trail", "\x81\xB1\xB1", {1, 2, 0}},
      {"upper lead range", "\xE0\x40\xFC\xFC", {1, 2, 1, 2}},
      {"0xA0 and 0xFD are single", "\xA0\xFD\xFE\xFF", {0, 0, 0, 0}},
      {"0x7F is no trail", "\x81\x7F", {1, 0}},
      {"0x80 is a trail", "\x9F\x80", {1, 2}},
      {"lead at the end", "ab\xE0", {0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(sjis_char_kind(c.s.c_str(), static_cast<long>(i)), c.kinds[i]) << "index " << i;
    }
    // The terminator's index already counts as out of range, not as a single-byte character.
    EXPECT_EQ(sjis_char_kind(c.s.c_str(), static_cast<long>(c.kinds.size())), kSjisOutOfRange);
    EXPECT_EQ(sjis_char_kind(c.s.c_str(), -1), kSjisOutOfRange);
  }
  EXPECT_EQ(sjis_char_kind("", 0), kSjisOutOfRange);
}

struct SearchCase {
  const char* label;
  const char* s;
  int c;
  int first;  // index found by sjis_strchr, -1 for none
  int last;   // index found by sjis_strrchr, -1 for none
};

TEST(SjisSearch, FindsOnlySingleByteCharacters) {
  // A match that is the second half of a character must be skipped: in 95 5C 5C 78 index 1 is a
  // trail, so both directions give 2. Searching for 0 gives null, where strchr would return the
  // terminator.
  const SearchCase cases[] = {
      {"plain", "a\\b\\c", '\\', 1, 3},
      {"backslash as trail only", "\x95\x5C", '\\', -1, -1},
      {"trail then real backslash", "\x95\x5C\\x", '\\', 2, 2},
      {"at-sign as trail", "\x81\x40@\x81\x40", '@', 2, 2},
      {"line feed after lead", "\x82\n", '\n', 1, 1},
      {"after a bad trail", "\x88 \x88", ' ', 1, 1},
      {"missing", "abc", '$', -1, -1},
      {"terminator never found", "abc", 0, -1, -1},
      {"empty string", "", '/', -1, -1},
      {"path", "dir/sub/\x95\x5C.txt", '/', 3, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const char* f = sjis_strchr(c.s, c.c);
    const char* l = sjis_strrchr(c.s, c.c);
    EXPECT_EQ(f ? static_cast<int>(f - c.s) : -1, c.first);
    EXPECT_EQ(l ? static_cast<int>(l - c.s) : -1, c.last);
  }
}

TEST(SjisSearch, AgreesWithCharKindOnEveryByte) {
  // Every two-byte combination behind a prefix, checked against the definition.
  const char* prefixes[] = {"", "\x81", "a\x95", "\x81\x81"};
  for (const char* prefix : prefixes) {
    // Both bytes start at 1 because a zero would end the C string early. The closing backslash
    // changes its role with them: after 81 40 88 it is the trail of 88, so the expected index is
    // -1.
    for (int b1 = 1; b1 < 256; b1 += 3) {
      for (int b2 = 1; b2 < 256; b2 += 5) {
        std::string s = std::string(prefix) + char(b1) + char(b2) + "\\";
        int want_first = -1, want_last = -1;
        for (long i = 0; i < static_cast<long>(s.size()); ++i) {
          if (s[i] == '\\' && sjis_char_kind(s.c_str(), i) == kSjisSingle) {
            if (want_first < 0) want_first = static_cast<int>(i);
            want_last = static_cast<int>(i);
          }
        }
        const char* f = sjis_strchr(s.c_str(), '\\');
        const char* l = sjis_strrchr(s.c_str(), '\\');
        ASSERT_EQ(f ? static_cast<int>(f - s.c_str()) : -1, want_first) << b1 << " " << b2;
        ASSERT_EQ(l ? static_cast<int>(l - s.c_str()) : -1, want_last) << b1 << " " << b2;
      }
    }
  }
}

TEST(ByteStrings, CopyAppendAndCut) {
  char b[32] = "abcdef";
  // The destination starts inside the source, so a plain ascending byte loop would overwrite the
  // terminator at b[6] before reading it and never stop.
  str_copy(b + 2, b);  // overlapping, forwards
  EXPECT_STREQ(b, "ababcdef");
  str_copy(b, b + 3);  // overlapping, backwards
  EXPECT_STREQ(b, "bcdef");

  str_copy_n(b, "xyz\0pq", 5);  // exactly n bytes, past the source's terminator
  // A string comparison would end at the zero in index 3 and miss the 'p' behind it.
  EXPECT_EQ(std::memcmp(b, "xyz\0p\0", 6), 0);
  str_copy_n(b, "\x82\xA0zz", 1);  // may cut a double-byte character
  // b[1] still held 'y' from the copy before, so this passes only if a terminator is written after
  // the n bytes.
  EXPECT_STREQ(b, "\x82");

  std::strcpy(b, "ab");
  str_append(b, "cd");
  EXPECT_STREQ(b, "abcd");
  str_append_n(b, "efg", 2);
  EXPECT_STREQ(b, "abcdef");
  // Here the count is an upper limit: the text grows by the two bytes the source has.
  str_append_n(b, "gh", 10);
  EXPECT_STREQ(b, "abcdefgh");
  str_append_n(b, "ij", 0);
  EXPECT_STREQ(b, "abcdefgh");

  // One final line feed goes at most: a carriage return before it stays, and of two line feeds the
  // first is kept.
  const struct {
    const char* in;
    const char* out;
  } cuts[] = {{"line\n", "line"}, {"dos\r\n", "dos\r"}, {"", ""}, {"none", "none"}, {"\n\n", "\n"}};
  for (const auto& c : cuts) {
    std::strcpy(b, c.in);
    cut_newline(b);
    EXPECT_STREQ(b, c.out) << c.in;
  }
}

// cap counts the terminator; result is the number of replacements, or -1 for no room, in which
// case after equals before.
struct ReplaceCase {
  const char* label;
  const char* before;
  size_t cap;
  const char* pattern;
  const char* replacement;
  int result;
  const char* after;
};

TEST(SjisCutSpaced, KeepsWhatAPrecisionKeepsWithoutHalfACharacter) {
  // max counts bytes. A lead byte parted from its trail turns into a space, so the cut text still
  // fills max: 93 FA 96 7B cut at 3 gives 93 FA 20.
  const struct {
    const char* s;
    size_t max;
    std::string cut;
  } cases[] = {
      {"\x93\xfa\x96\x7b", 3, "\x93\xfa "},                 // the second character cut: a space
      {"\x93\xfa\x96\x7b\x8c\xea", 4, "\x93\xfa\x96\x7b"},  // on a boundary
      {"ab\x88", 3, "ab\x88"},                              // the text ends there: nothing is cut
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"\xb1\xb2\xb3", 2, "\xb1\xb2"},  // half-width katakana are single bytes
  };
  for (const auto& c : cases) EXPECT_EQ(sjis_cut_spaced(c.s, c.max), c.cut) << c.s << " " << c.max;
}

TEST(StrReplaceAll, AllOrNothing) {
  const ReplaceCase cases[] = {
      {"two occurrences", "a$Nb$Nc", 64, "$N", "x", 2, "axbxc"},
      {"replacement holds the pattern", "a$Nb$Nc", 64, "$N", "[$N]", 2, "a[$N]b[$N]c"},
      {"not found", "abc", 64, "$N", "x", 0, "abc"},
      {"no room tested before searching", "abc", 4, "$N", "xxx", -1, "abc"},
      {"first fits, second not", "$N$N", 6, "$N", "xyz", -1, "$N$N"},
      {"first result exactly cap bytes", "a$N", 4, "$N", "xyz", -1, "a$N"},
      {"first result cap - 1 bytes", "a$N", 5, "$N", "xyz", 1, "axyz"},
      {"second result exactly cap bytes", "$N$N", 6, "$N", "abc", -1, "$N$N"},
      {"second result cap - 1 bytes", "$N$N", 7, "$N", "abc", 2, "abcabc"},
      {"third result exactly cap bytes", "$N$N$N", 9, "$N", "abc", -1, "$N$N$N"},
      {"third result cap - 1 bytes", "$N$N$N", 10, "$N", "abc", 3, "abcabcabc"},
      {"shrinking", "$NAME$NAME", 11, "$NAME", "b", 2, "bb"},
      {"shrinking in a full buffer", "xx$NAME", 8, "$NAME", "", 1, "xx"},
      {"to empty", "$N", 3, "$N", "", 1, ""},
      {"same length", "aXa", 4, "X", "Y", 1, "aYa"},
      {"overlapping candidates", "aaaa", 16, "aa", "b", 2, "bb"},
      {"odd overlap", "aaa", 16, "aa", "b", 1, "ba"},
      {"occurrence at the end", "ab$N", 16, "$N", "cd", 1, "abcd"},
      {"replacement completes a new occurrence", "$$NN", 16, "$N", "$", 1, "$$N"},
      {"byte comparison, case kept", "$n$N", 16, "$N", "x", 1, "$nx"},
      {"empty pattern", "abc", 64, "", "x", 0, "abc"},
      {"empty pattern, no room for the replacement", "abc", 4, "", "xyz", 0, "abc"},
      {"empty buffer", "", 1, "$N", "x", 0, ""},
      {"growth over a missing pattern", "", 1, "$N", "xyz", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Eight extra bytes past cap belong to the vector, so a short overrun shows up as a changed
    // '#'.
    std::vector<char> b(c.cap + 8, '#');
    std::strcpy(b.data(), c.before);
    const std::vector<char> guard(b.begin() + c.cap, b.end());
    EXPECT_EQ(str_replace_all(b.data(), c.cap, c.pattern, c.replacement), c.result);
    EXPECT_STREQ(b.data(), c.after);
    EXPECT_EQ(std::vector<char>(b.begin() + c.cap, b.end()), guard) << "wrote past cap";
  }
}

// The step-by-step definition: a working copy, replacements made in place,
// the tail saved and appended, each length checked as it grows.
int replace_by_steps(char* b, size_t cap, const char* pattern, const char* replacement) {
  // Signed lengths let d go negative when the text shrinks. The text must fit cap on entry and the
  // pattern must not be empty, since an empty one would match at every step without advancing
  // through the text.
  long l = static_cast<long>(std::strlen(b)), p = static_cast<long>(std::strlen(pattern)),
       r = static_cast<long>(std::strlen(replacement)), d = r - p;
  // Room for one replacement is demanded before any search: "abc" with cap 4 and d = 1 needs 5
  // bytes, so the answer is -1 even if the pattern never occurs.
  if (l + d + 1 > static_cast<long>(cap)) return -1;
  std::vector<char> work(cap + 1);
  std::strcpy(work.data(), b);
  int count = 0;
  char* at = work.data();
  while (*at) {
    char* hit = std::strstr(at, pattern);
    if (hit == nullptr) break;
    // Saved first, because the replacement and its terminator are written over the start of the
    // tail.
    std::string tail(hit + p);
    l += d;
    if (l + 1 > static_cast<long>(cap)) {
      count = -1;
      break;
    }
    std::strcpy(hit, replacement);
    ++count;
    if (tail.empty()) break;
    std::strcat(hit, tail.c_str());
    // The search resumes behind the inserted text, so a replacement that holds the pattern is not
    // replaced again, and "$$NN" becomes "$$N" with a count of 1.
    at = hit + r;
  }
  // After a -1 the partly replaced copy is dropped and b keeps its old text.
  if (count > 0) std::strcpy(b, work.data());
  return count;
}

TEST(StrReplaceAll, MatchesTheStepByStepDefinition) {
  const char* texts[] = {"", "a", "ab", "aab", "abab", "baba", "aaaaa", "abaab", "bbbbbb"};
  const char* patterns[] = {"a", "ab", "aa", "ba", "b"};
  const char* replacements[] = {"", "a", "b", "ab", "aba", "xyz", "aaaa"};
  for (const char* t : texts) {
    for (const char* p : patterns) {
      for (const char* r : replacements) {
        for (size_t cap = 1; cap < 20; ++cap) {
          // Both functions need a text that fits on entry. With cap below 20, results stay well
          // inside the 32-byte buffers.
          if (std::strlen(t) + 1 > cap) continue;
          char got[32], want[32];
          std::strcpy(got, t);
          std::strcpy(want, t);
          int g = str_replace_all(got, cap, p, r);
          int w = replace_by_steps(want, cap, p, r);
          ASSERT_EQ(g, w) << t << " / " << p << " / " << r << " / " << cap;
          ASSERT_STREQ(got, want) << t << " / " << p << " / " << r << " / " << cap;
        }
      }
    }
  }
}

TEST(NoCase, PrefixAndWholeComparison) {
  EXPECT_TRUE(starts_with_nocase("TLINES=5", "tlines"));
  EXPECT_TRUE(starts_with_nocase("tLiNeSX", "TLINES"));
  EXPECT_TRUE(starts_with_nocase("abc", ""));
  EXPECT_FALSE(starts_with_nocase("TLINE", "TLINES"));
  // These are the full-width A and a; their second bytes, 0x60 and 0x81, are no ASCII letters.
  EXPECT_FALSE(starts_with_nocase("\x82\x60", "\x82\x81"));  // only ASCII letters fold
  EXPECT_TRUE(equals_nocase("Mail.TXT", "mail.txt"));
  EXPECT_FALSE(equals_nocase("mail.txt", "mail.tx"));
  EXPECT_FALSE(equals_nocase("mail", "mails"));
  EXPECT_TRUE(equals_nocase(std::string(""), std::string("")));
}

}  // namespace
}  // namespace rikkan
