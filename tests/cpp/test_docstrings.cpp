/*
 * Checks a table that stores help texts under string keys, fills them from templates and hands
 * each one out a single time. Because a lookup changes what the next lookup of the same key
 * returns, the order of the expectations within a test matters. Each test therefore starts with
 * its own empty table.
 */
#include <gtest/gtest.h>

#include "core/term_key.h"
#include "python/docstring_format.h"
#include "python/docstrings.h"

using liborv::AddDocstring;
using liborv::DocstringTable;
using liborv::FormatDocstring;
using liborv::GetDocstring;

namespace {

TEST(Docstrings, EachKeyIsHandedOutOnce) {
  DocstringTable t;
  // The nested call works because adding returns the table. The inner call runs first, and a key
  // that is already present keeps its text.
  AddDocstring(AddDocstring(t, "solve", std::string("first")), "solve", std::string("second"));
  EXPECT_STREQ(GetDocstring(t, "solve"), "first");
  EXPECT_STREQ(GetDocstring(t, "solve"), "");
  EXPECT_STREQ(GetDocstring(t, "missing"), "no docstring");
  // A failed lookup is recorded as well, so the fallback text also appears only once.
  EXPECT_STREQ(GetDocstring(t, "missing"), "");
}

TEST(Docstrings, TwoPartsJoinWithALineBreakOnlyAfterAText) {
  DocstringTable t;
  AddDocstring(t, "a", boost::format(""), boost::format("details"));
  AddDocstring(t, "b", boost::format("sig(x)"), boost::format(""));
  AddDocstring(t, "c", std::string("sig()"), std::string("body"));
  AddDocstring(t, "pct", boost::format("100%% sure"));
  EXPECT_STREQ(GetDocstring(t, "a"), "details");
  // The break depends on the first part alone, so an empty second part leaves a trailing one.
  EXPECT_STREQ(GetDocstring(t, "b"), "sig(x)\n");
  EXPECT_STREQ(GetDocstring(t, "c"), "sig()\nbody");
  EXPECT_STREQ(GetDocstring(t, "pct"), "100% sure");
}

TEST(Docstrings, TemplatesTakeTheirArgumentsAndIgnoreSurplusOnes) {
  DocstringTable t;
  AddDocstring(t, "__class__", FormatDocstring("%1%%2%Poly of %3% kind", "Binary", "Int", "integer", "unused"));
  EXPECT_STREQ(GetDocstring(t, "__class__"), "BinaryIntPoly of integer kind");
  AddDocstring(t, "row", FormatDocstring("%2%-%1%", std::vector<std::string>{"a", "b", "c"}));
  EXPECT_STREQ(GetDocstring(t, "row"), "b-a");
  // A template that refers to an argument it was not given fails when
  // rendered, and nothing is stored.
  EXPECT_THROW(AddDocstring(t, "bad", FormatDocstring("%1% and %2%", "one")), boost::io::too_few_args);
  // Rendering happens while the text is being added, so the error comes from this call and not
  // from a later lookup.
  EXPECT_THROW(AddDocstring(t, "bare", boost::format("%1%")), boost::io::too_few_args);
  EXPECT_FALSE(t.Contains("bad"));
  EXPECT_STREQ(GetDocstring(t, "bad"), "no docstring");
}

TEST(Docstrings, KindKeysFallBackToTheKindAndToTheBareName) {
  using liborv::Binary;
  using liborv::Ising;
  DocstringTable t;
  EXPECT_EQ((liborv::MakeDocstringKey<Ising, int>("size")), "sizeliborv::Isingint");
  AddDocstring(t, liborv::MakeDocstringKey<Binary, double>("size"), std::string("binary real"));
  AddDocstring(t, "sizeliborv::Binary", std::string("binary any"));
  AddDocstring(t, "size", std::string("any"));
  EXPECT_STREQ((GetDocstring<Binary, double>(t, "size")), "binary real");
  // No text exists for the int coefficient, so the search drops the coefficient and finds the one
  // for the kind.
  EXPECT_STREQ((GetDocstring<Binary, int>(t, "size")), "binary any");
  EXPECT_STREQ((GetDocstring<Ising, double>(t, "size")), "any");
  EXPECT_STREQ((GetDocstring<Ising, double>(t, "size")), "");
  EXPECT_STREQ((GetDocstring<Ising, int>(t, "other")), "no docstring");
  // The plain lookup has its own record of handed-out keys.
  EXPECT_STREQ(GetDocstring(t, "size"), "any");
}

}  // namespace
