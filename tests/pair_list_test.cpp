// The list of a --pairs run, read by the CSV rule: quoting, blanks, line ends, comments, the
// header, and each line that is no pair named with its line number and reason.
#include "control/pair_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A pair as "line:ref|dist|size|format", or "line!error" for a line that is no pair.
std::vector<std::string> described(const std::string& text) {
  // One string per entry, in the order the reader returns them, so comparing the whole vector also
  // catches a missing, extra or misplaced entry.
  std::vector<std::string> out;
  for (const PairLine& pair : read_pair_list(text))
    out.push_back(std::to_string(pair.line) +
                  (pair.error.empty()
                       ? ":" + pair.ref + "|" + pair.dist + "|" + pair.size + "|" + pair.format
                       : "!" + pair.error));
  return out;
}

TEST(PairList, ReadsFieldsByTheCsvRule) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> pairs;
  };
  // In the byte order mark case the "r" of "ref" ends the escape \xBF; a letter from a to f there
  // would be read as part of it.
  const Case cases[] = {
      {"two to four fields, the last line without its end",
       "a.yuv,b.yuv\na.yuv,b.yuv,64x48\na.yuv,b.yuv,64x48,yuv420p",
       {"1:a.yuv|b.yuv||", "2:a.yuv|b.yuv|64x48|", "3:a.yuv|b.yuv|64x48|yuv420p"}},
      {"a header, comments, blank lines, CR LF",
       "Ref,DIST,size\r\n# made by hand\r\n\r\n  \t\r\n  # indented\r\na.yuv,b.yuv,64x48\r\n",
       {"6:a.yuv|b.yuv|64x48|"}},
      {"blanks around unquoted fields go, inside they stay",
       "  my a.yuv ,\tb.yuv\t, 64x48 \n",
       {"1:my a.yuv|b.yuv|64x48|"}},
      {"quoted fields keep commas, blanks, doubled quotes and line ends",
       "\" a,1.yuv \",\"say \"\"b\"\".yuv\"\n\"two\nlines.yuv\",c.yuv\nd.yuv,e.yuv\n",
       {"1: a,1.yuv |say \"b\".yuv||", "2:two\nlines.yuv|c.yuv||", "4:d.yuv|e.yuv||"}},
      {"an empty size field: no size, as on the command line",
       "a.y4m,b.y4m,\n",
       {"1:a.y4m|b.y4m||"}},
      {"ref,dist after the first pair is a pair",
       "a.yuv,b.yuv\nref,dist\n",
       {"1:a.yuv|b.yuv||", "2:ref|dist||"}},
      {"a quoted # begins no comment", "\"#a.yuv\",b.yuv\n", {"1:#a.yuv|b.yuv||"}},
      {"a byte order mark before the header",
       "\xEF\xBB\xBFref,dist\na.yuv,b.yuv\n",
       {"2:a.yuv|b.yuv||"}},
      {"nothing but comments", "# nothing\n\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(described(c.text), c.pairs) << c.what;
}

TEST(PairList, LinesThatAreNoPairSayWhy) {
  struct Case {
    std::string text;
    std::vector<std::string> pairs;
  };
  const Case cases[] = {
      {"a.yuv\nb.yuv,c.yuv\n", {"1!it needs a ref and a dist field", "2:b.yuv|c.yuv||"}},
      {"a,b,64x48,420,x\n", {"1!it has 5 fields: at most 4 (ref, dist, size, format)"}},
      {",b.yuv\na.yuv, \n", {"1!its ref field is empty", "2!its dist field is empty"}},
      {"a.yuv,b.yuv,,420\n", {"1!a format needs a size before it"}},
      {"a.yuv,b\"c.yuv\nd.yuv,e.yuv\n",
       {"1!field 2 holds a quote but does not begin with one (quote the whole field)",
        "2:d.yuv|e.yuv||"}},
      {"\"a.yuv\"x,b.yuv\nd.yuv,e.yuv\n",
       {"1!text follows the closing quote of field 1", "2:d.yuv|e.yuv||"}},
      {"d.yuv,e.yuv\n\"a.yuv,b.yuv\nf.yuv,g.yuv\n",
       {"1:d.yuv|e.yuv||", "2!a quoted field has no closing quote"}},
  };
  for (const Case& c : cases) EXPECT_EQ(described(c.text), c.pairs) << c.text;
}

}  // namespace
