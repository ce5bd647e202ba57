// The comparison of `ei-bus test`: the first difference between a golden file's requests and
// the ones sent, named by request, golden line and field, whichever way they differ.
#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

#include "GoldenFile.h"
#include "ei_test/TestNames.h"

namespace ei::bustool {
namespace {

// Takes each case through the same steps: readGolden parses the golden text, goldenOf turns each
// monitor line into a request, and firstDifference compares the two lists, the golden one first.
// The text it returns must equal the expected one to the letter, so a change to its wording has to
// be made here too. A separate test goes the other way, from requests through goldenText and back
// through readGolden.
struct Comparison {
    const char* name;
    std::string golden;             ///< the file's text
    std::vector<std::string> sent;  ///< monitor --json lines
    std::string difference;         ///< empty: none
};

class TheComparisonWithAGoldenFile : public ::testing::TestWithParam<Comparison> {};

TEST_P(TheComparisonWithAGoldenFile, NamesTheFirstDifference) {
    std::istringstream in(GetParam().golden);
    std::vector<GoldenRequest> golden;
    std::string error;
    // Ends the case if the golden text cannot be read, since a comparison with a half-filled list
    // would only add a misleading second failure.
    ASSERT_TRUE(readGolden(in, golden, error)) << error;
    std::vector<GoldenRequest> sent;
    for (const std::string& line : GetParam().sent) {
        sent.push_back(goldenOf(line));
    }
    // Equal lists give an empty optional, which becomes the empty text that a case uses for
    // "none".
    EXPECT_EQ(firstDifference(golden, sent).value_or(""), GetParam().difference);
}

const std::string TWO =
    "# two requests\n{\"kind\":\"request\",\"state\":5}\n\n"
    "{\"kind\":\"request\",\"values\":[85]}\n";

// In a_field_not_in_the_file the second request is missing too, yet the extra field of the first
// is expected: a difference within an earlier request comes before a difference in number.
INSTANTIATE_TEST_SUITE_P(
    Cases, TheComparisonWithAGoldenFile,
    ::testing::Values(
        Comparison{"same_but_the_subject",
                   TWO,
                   {R"({"kind":"request","subject":"test-1.r.300.0.302","state":5})",
                    R"({"kind":"request","subject":"test-2.r.300.0.302","values":[85]})"},
                   ""},
        Comparison{"a_value",
                   TWO,
                   {R"({"kind":"request","state":5})", R"({"kind":"request","values":[86]})"},
                   "request 2 (golden line 4): field values: golden [85], sent [86]"},
        Comparison{"a_field_not_sent",
                   TWO,
                   {R"({"kind":"request"})", R"({"kind":"request","values":[85]})"},
                   "request 1 (golden line 2): field state: golden 5, not sent"},
        Comparison{"a_field_not_in_the_file",
                   TWO,
                   {R"({"kind":"request","state":5,"item":8})"},
                   "request 1 (golden line 2): field item: not in the golden file, sent 8"},
        Comparison{"fewer_sent",
                   TWO,
                   {R"({"kind":"request","state":5})"},
                   "request 2 (golden line 4): not sent (the host sent 1): golden "
                   "{\"kind\":\"request\",\"values\":[85]}"},
        Comparison{"more_sent",
                   "{\"kind\":\"request\"}\n",
                   {R"({"kind":"request"})", R"({"kind":"reply"})"},
                   "request 2: sent, but the golden file has only 1: {\"kind\":\"reply\"}"}),
    ei::test::NameMember());

TEST(AGoldenFileWrittenByUpdate, ReadsBackAsTheSameRequests) {
    // A letter outside ASCII and a negative value must both survive being written and read again.
    const std::vector<GoldenRequest> sent{goldenOf(R"({"kind":"request","subject":"s","a":"é"})"),
                                          goldenOf(R"({"kind":"request","values":[-1,2]})")};
    std::istringstream in(goldenText(sent));
    std::vector<GoldenRequest> read;
    std::string error;
    ASSERT_TRUE(readGolden(in, read, error)) << error;
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].line, 2U);  // after the comment that says what the file is
    EXPECT_EQ(firstDifference(read, sent), std::nullopt);
}

}  // namespace
}  // namespace ei::bustool
