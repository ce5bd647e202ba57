/*
 * Checks how resource paths are rendered, how a line-based text becomes a model of segments, items
 * and entries, and how a loaded model turns paths and item names into numeric ids and back. The
 * parser tests each fill a model of their own. The translator tests share one translator behind
 * static calls, so their fixture loads the model from MODEL_TEXT before each test and drops probe
 * and model after it. An id without a name is written as '#' and its number, which can be read
 * back to the same id. A probe, when set, hears of a call before it is answered.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ei_test/FatalCapture.h"
#include "ei_test/TestNames.h"
#include "resource_model/Mri.h"
#include "resource_model/ResourceModel.h"
#include "resource_model/ResourceModelZINTranslator.h"

namespace {

using com_valk::si::modular_protocol::Mri;
using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using com_valk::si::modular_protocol::TARGET_ID;
using com_valk::si::modular_protocol::TARGET_LOR;
using com_valk::si::modular_protocol::TARGET_NONE;
using com_valk::si::modular_protocol::TARGET_WEF;
using com_valk::si::modular_protocol::TARGET_ZIN;
using com_valk::si::modular_protocol::TranslatorProbe;
using ei::test::FatalCapture;
using ei::test::FatalError;
using ei::test::FatalReport;
using testing::ElementsAre;
using testing::IsEmpty;
using Ids = std::vector<unsigned short>;

// One case: an Mri made from target and path and rendered for the target in as must give text.
struct Rendering {
    TARGET_ID target;
    const char* path;
    TARGET_ID as;
    const char* text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Rendering. Without it a case would be printed as raw bytes, which say nothing about the
// strings behind the pointers.
void PrintTo(const Rendering& rendering, std::ostream* out) {
    *out << "target " << rendering.target << " path '" << rendering.path << "' as " << rendering.as;
}

class MriRenderingTest : public testing::TestWithParam<Rendering> {};

TEST_P(MriRenderingTest, TheBusFormStartsWithTheRootSegment) {
    const Mri mri(GetParam().target, GetParam().path);
    EXPECT_EQ(mri.getMriString(GetParam().as), GetParam().text);
}

// Only the form for TARGET_ZIN gets a root in front: LOR with engine/boiler gives
// LOR/engine/boiler, and TARGET_NONE gives the root ZIN. A path whose own target is TARGET_ZIN
// already carries its root, so LOR/engine stays as it is. For the other targets asked for here the
// path comes back bare.
INSTANTIATE_TEST_SUITE_P(
    Targets, MriRenderingTest,
    testing::Values(Rendering{TARGET_LOR, "engine/boiler", TARGET_ZIN, "LOR/engine/boiler"},
                    Rendering{TARGET_WEF, "engine", TARGET_ZIN, "WEF/engine"},
                    Rendering{TARGET_NONE, "engine", TARGET_ZIN, "ZIN/engine"},
                    Rendering{TARGET_ZIN, "LOR/engine", TARGET_ZIN, "LOR/engine"},
                    Rendering{TARGET_ZIN, "", TARGET_ZIN, ""},
                    Rendering{TARGET_WEF, "", TARGET_ZIN, "WEF"},
                    Rendering{TARGET_LOR, "engine/boiler", TARGET_LOR, "engine/boiler"},
                    Rendering{TARGET_LOR, "engine/boiler", TARGET_WEF, "engine/boiler"},
                    Rendering{TARGET_WEF, "engine", TARGET_NONE, "engine"}),
    ei::test::PrintedName());

TEST(MriTest, EqualMeansSameTargetAndSamePath) {
    const Mri mri(TARGET_LOR, "engine/boiler");
    EXPECT_EQ(mri, Mri(TARGET_LOR, "engine/boiler"));
    EXPECT_NE(mri, Mri(TARGET_WEF, "engine/boiler"));
    // One character shorter than the path above, so a comparison that stops at the end of the
    // shorter text would be noticed.
    EXPECT_NE(mri, Mri(TARGET_LOR, "engine/boile"));
    EXPECT_EQ(Mri(), Mri(TARGET_NONE, ""));
}

// The lines mix tabs, extra blanks, a carriage return and an indented comment, and use ids at both
// ends of their ranges: 65535 for segments, 0 and 4294967295 for items. The translator tests load
// this text too, so a changed id or name here also changes what they must expect.
const char MODEL_TEXT[] =
    "# the test plant\n"
    "\n"
    "segment 1 LOR\n"
    "segment 2 WEF\n"
    "   segment\t10   engine  \n"
    "segment 11 boiler\r\n"
    "segment 65535 last\n"
    "  # an indented comment\n"
    "item 5 temperature\n"
    "item 0 zero\n"
    "item 4294967295 highest\n"
    "item 6 engine\n"
    "entry LOR engine/boiler temperature 20 -21\n"
    "entry WEF engine zero\n";

TEST(ResourceModelParseTest, ReadsEntriesCommentsAndBlankLines) {
    std::istringstream in(MODEL_TEXT);
    ResourceModel model;
    // Starts out filled to show that a successful parse clears the text left by an earlier
    // failure.
    std::string error = "stale";
    ASSERT_TRUE(ResourceModel::parse(in, model, error)) << error;
    EXPECT_THAT(error, IsEmpty());

    // Plain pairs bring their own comparison and printing, which the matchers below need.
    std::vector<std::pair<unsigned, std::string>> segments;
    for (const ResourceModel::Segment& segment : model.segments()) {
        segments.emplace_back(segment.id, segment.name);
    }
    std::vector<std::pair<std::uint32_t, std::string>> items;
    for (const ResourceModel::Item& item : model.items()) {
        items.emplace_back(item.id, item.name);
    }
    using S = std::pair<unsigned, std::string>;
    using I = std::pair<std::uint32_t, std::string>;
    // Segments keep the order of their lines. Id 10 comes from the line with tabs and trailing
    // blanks, and boiler must have lost its carriage return.
    EXPECT_THAT(segments, ElementsAre(S{1, "LOR"}, S{2, "WEF"}, S{10, "engine"}, S{11, "boiler"},
                                      S{65535, "last"}));
    // Items are not sorted by id: 5 stays ahead of 0, as in the text. The suffix u keeps the
    // highest id an unsigned constant.
    EXPECT_THAT(items, ElementsAre(I{5, "temperature"}, I{0, "zero"}, I{4294967295u, "highest"},
                                   I{6, "engine"}));
    // Ends the test on a wrong count, because the lines below index into the entries.
    ASSERT_EQ(model.entries().size(), 2u);
    EXPECT_EQ(model.entries()[0].module, "LOR");
    EXPECT_EQ(model.entries()[0].path, "engine/boiler");
    EXPECT_EQ(model.entries()[0].item, "temperature");
    EXPECT_THAT(model.entries()[0].values, ElementsAre(20, -21));
    // The second entry line stops after its item name, which is valid and leaves no values.
    EXPECT_THAT(model.entries()[1].values, IsEmpty());
}

// One text that must be refused. Despite its name, entriesBefore counts the segments and items
// read before the bad line, not the entry lines.
struct BadLine {
    const char* label;
    std::string text;
    const char* line;  // the expected error's start
    std::size_t entriesBefore;
    const char* says = "";  // what the error must also say, if anything
};

// Prints the label alone, since some texts hold 100000 characters or more and would bury the
// failure message.
void PrintTo(const BadLine& bad, std::ostream* out) {
    *out << bad.label;
}

class ResourceModelBadLineTest : public testing::TestWithParam<BadLine> {};

// Parsing is not undone on failure: what stood before the bad line stays in the model, and nothing
// after it is read. EntryBeforeItsSegment shows both, as it ends with 2 definitions although a
// valid segment line follows.
TEST_P(ResourceModelBadLineTest, StopsAtTheFirstBadLineAndNamesIt) {
    std::istringstream in(GetParam().text);
    ResourceModel model;
    std::string error;
    EXPECT_FALSE(ResourceModel::parse(in, model, error));
    EXPECT_THAT(error, testing::StartsWith(GetParam().line));
    EXPECT_GT(error.size(), std::string(GetParam().line).size()) << "says what is wrong";
    EXPECT_THAT(error, testing::HasSubstr(GetParam().says));
    EXPECT_EQ(model.segments().size() + model.items().size(), GetParam().entriesBefore);
}

/** Five definitions for the entries below to use: LOR, WEF, engine, boiler and temperature. */
const std::string DEFINED =
    "segment 1 LOR\nsegment 2 WEF\nsegment 10 engine\nsegment 11 boiler\nitem 5 temperature\n";

std::string entryWith(std::size_t values) {
    std::string line = "entry LOR engine temperature";
    for (std::size_t i = 0; i < values; ++i) {
        line += " 7";
    }
    return DEFINED + line + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ResourceModelBadLineTest,
    testing::Values(
        BadLine{"UnknownEntry", "segment 1 LOR\nsegmnet 2 WEF\n", "line 2: ", 1},
        BadLine{"NoName", "# c\n\nsegment 1\n", "line 3: ", 0},
        BadLine{"NoId", "item\n", "line 1: ", 0},
        BadLine{"TextAfterName", "segment 1 LOR\nitem 5 temperature celsius\n", "line 2: ", 1},
        BadLine{"SegmentIdTooLarge", "segment 65536 big\n", "line 1: ", 0},
        BadLine{"ItemIdTooLarge", "item 1 a\nitem 4294967296 big\n", "line 2: ", 1},
        BadLine{"NegativeId", "segment -1 minus\n", "line 1: ", 0},
        BadLine{"SignedId", "item +1 plus\n", "line 1: ", 0},
        BadLine{"HexId", "item 0x10 hex\n", "line 1: ", 0},
        BadLine{"WordId", "segment ten engine\n", "line 1: ", 0},
        BadLine{"ReservedName", "segment 1 LOR\nsegment 7 #7\n", "line 2: ", 1},
        BadLine{"SlashInName", "segment 1 LOR/engine\n", "line 1: ", 0},
        BadLine{"SegmentIdTwice", "segment 1 LOR\nsegment 1 WEF\n", "line 2: ", 1},
        BadLine{"SegmentNameTwice", "segment 1 LOR\nsegment 2 LOR\n", "line 2: ", 1},
        BadLine{"ItemIdTwice", "item 5 a\nsegment 5 a\nitem 5 b\n", "line 3: ", 2},
        BadLine{"ItemNameTwice", "item 5 a\nitem 6 a\n", "line 2: ", 1},
        BadLine{"EntryWithoutItem", "item 5 a\nentry LOR engine\n", "line 2: ", 1},
        BadLine{"EntryValueNotANumber", DEFINED + "entry LOR engine temperature 1 x\n",
                "line 6: ", 5, "'x' is not a 32-bit number"},
        BadLine{"EntryValueTooLarge", DEFINED + "entry LOR engine temperature 2147483648\n",
                "line 6: ", 5, "'2147483648'"},
        // An entry names only what the model defines, and before it.
        BadLine{"EntryUnknownSegment", DEFINED + "entry LOR engine/boilr temperature 20\n",
                "line 6: ", 5, "no segment 'boilr' (in the path 'engine/boilr')"},
        BadLine{"EntryUnknownItem", DEFINED + "entry LOR engine temprature 20\n", "line 6: ", 5,
                "no item 'temprature'"},
        BadLine{"EntryModuleInLowerCase", DEFINED + "entry lor engine temperature 20\n",
                "line 6: ", 5, "'lor' is no module (LOR or WEF)"},
        BadLine{"EntryOtherModule", DEFINED + "segment 3 ABC\nentry ABC engine temperature\n",
                "line 7: ", 6, "'ABC' is no module"},
        BadLine{"EntryModuleWithoutRoot", "segment 10 engine\nitem 5 t\nentry LOR engine t\n",
                "line 3: ", 2, "no segment 'LOR', the root segment of module LOR"},
        BadLine{"EntryEmptySegment", DEFINED + "entry WEF engine//boiler temperature\n",
                "line 6: ", 5, "'engine//boiler' has an empty segment"},
        BadLine{"EntryTrailingSlash", DEFINED + "entry WEF engine/ temperature\n", "line 6: ", 5,
                "empty segment"},
        BadLine{"EntryBeforeItsSegment",
                "segment 1 LOR\nitem 5 t\nentry LOR pump t\nsegment 12 pump\n", "line 3: ", 2,
                "no segment 'pump'"},
        BadLine{"EntryTooManyValues", entryWith(65536), "line 6: ", 5,
                "65536 values; an item carries at most 65535"},
        BadLine{"JunkIsCutAndEscaped", "segment 1 LOR\n\x1b[2J" + std::string(100000, 'x') + "\n",
                "line 2: ", 1, "unknown entry '\\x1b[2Jxxx"}),
    [](const testing::TestParamInfo<BadLine>& tested) { return std::string(tested.param.label); });

// The accepted side of the limit; EntryTooManyValues above refuses the same line with one value
// more.
TEST(ResourceModelParseTest, AnEntryCarriesUpToTheBusLimitOfValues) {
    std::istringstream in(entryWith(65535));
    ResourceModel model;
    std::string error;
    ASSERT_TRUE(ResourceModel::parse(in, model, error)) << error;
    ASSERT_EQ(model.entries().size(), 1u);
    EXPECT_EQ(model.entries()[0].values.size(), 65535u);
}

TEST(ResourceModelParseTest, JunkInAnErrorIsCutToABoundedLength) {
    // The name is 1048576 characters long and is refused because it starts with '#'. The error may
    // quote only a short piece of it.
    std::istringstream in("segment 1 " + std::string(1 << 20, '#') + "\n");
    ResourceModel model;
    std::string error;
    EXPECT_FALSE(ResourceModel::parse(in, model, error));
    EXPECT_LT(error.size(), 200u) << error;
}

TEST(ResourceModelTest, AddEntryRefusesWhatTheModelDoesNotDefineWithoutChange) {
    ResourceModel model;
    ASSERT_TRUE(model.addSegment(1, "LOR"));
    ASSERT_TRUE(model.addSegment(10, "engine"));
    ASSERT_TRUE(model.addItem(5, "temperature"));
    using Entry = ResourceModel::Entry;
    // Entries are checked against the definitions already present, so the segments and the item
    // have to be added first.
    EXPECT_TRUE(model.addEntry(Entry{"LOR", "engine", "temperature", {1, 2}}));
    EXPECT_TRUE(model.addEntry(Entry{"LOR", "", "temperature", {}}));  // at the module's root
    // Each of these breaks one rule: a module without its root segment, an unknown path segment,
    // an unknown item, a leading slash that makes an empty segment, and 65536 values where 65535
    // is the limit.
    const Entry refused[] = {
        {"WEF", "engine", "temperature", {}},
        {"LOR", "engine/pump", "temperature", {}},
        {"LOR", "engine", "pressure", {}},
        {"LOR", "/engine", "temperature", {}},
        {"LOR", "engine", "temperature", std::vector<std::int32_t>(65536)},
    };
    for (const Entry& entry : refused) {
        SCOPED_TRACE(entry.module + " " + entry.path + " " + entry.item + ", " +
                     std::to_string(entry.values.size()) + " values");
        // Asks for the reason first and then tries to add, so the two methods must agree on each
        // refused entry.
        EXPECT_THAT(model.entryProblem(entry), testing::Not(IsEmpty()));
        EXPECT_FALSE(model.addEntry(entry));
    }
    // Still the two entries accepted above.
    EXPECT_EQ(model.entries().size(), 2u);
}

TEST(ResourceModelTest, AddRefusesTakenAndUnusableNamesWithoutChange) {
    ResourceModel model;
    ASSERT_TRUE(model.addSegment(1, "LOR"));
    ASSERT_TRUE(model.addItem(5, "temperature"));
    // A taken id or a taken name is enough for a refusal: the first call reuses only the id, the
    // second only the name.
    EXPECT_FALSE(model.addSegment(1, "other"));
    EXPECT_FALSE(model.addSegment(2, "LOR"));
    EXPECT_FALSE(model.addItem(5, "other"));
    EXPECT_FALSE(model.addItem(6, "temperature"));
    // These names would be ambiguous in text: '#' begins a number, a slash separates path
    // segments, and blanks and tabs separate the fields of a model line. Ids 3 and 7 are free, so
    // only the name can cause the refusal.
    for (const char* unusable : {"", "#5", "a/b", "two words", "tab\there"}) {
        EXPECT_FALSE(model.addSegment(3, unusable)) << unusable;
        EXPECT_FALSE(model.addItem(7, unusable)) << unusable;
    }
    EXPECT_EQ(model.segments().size(), 1u);
    EXPECT_EQ(model.items().size(), 1u);
    // The same name may stand once per kind.
    EXPECT_TRUE(model.addItem(6, "LOR"));
}

// Reads MODEL_TEXT afresh for each caller. EXPECT is used because GoogleTest's ASSERT macros work
// only in functions that return void.
ResourceModel testModel() {
    std::istringstream in(MODEL_TEXT);
    ResourceModel model;
    std::string error;
    EXPECT_TRUE(ResourceModel::parse(in, model, error)) << error;
    return model;
}

/** The translator with the test model loaded; forgets model and probe afterwards. */
class TranslatorTest : public testing::Test {
protected:
    // The model has to be loaded before the translator is fetched, since Instance(false) gives
    // null while none is loaded.
    void SetUp() override {
        ResourceModelZINTranslator::load(testModel());
        translator = ResourceModelZINTranslator::Instance(false);
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the
        // pointer without checking it.
        ASSERT_NE(translator, nullptr);
    }
    // A probe is a local object of a test body and no longer exists at this point, so the
    // translator must let go of it before the next test calls it.
    void TearDown() override {
        ResourceModelZINTranslator::setProbe(nullptr);
        ResourceModelZINTranslator::unload();
    }

    // Taking the ids by value lets callers write a braced list and still hands Id2Mri a named
    // vector.
    std::string path(Ids ids) const { return translator->Id2Mri(ids); }

    // Not owned by the fixture. The address stays the same over unload and load, so tests that
    // change the model need not fetch it again.
    ResourceModelZINTranslator* translator = nullptr;
};

TEST_F(TranslatorTest, InstanceAnswersOnlyWhileAModelIsLoadedAndIsAlwaysTheSame) {
    ResourceModelZINTranslator::unload();
    EXPECT_EQ(ResourceModelZINTranslator::Instance(false), nullptr);
    ResourceModelZINTranslator::load(testModel());
    EXPECT_EQ(ResourceModelZINTranslator::Instance(false), translator);
    ResourceModelZINTranslator::unload();
    EXPECT_EQ(ResourceModelZINTranslator::Instance(false), nullptr);

    // Made on demand with an empty model: every id is unknown.
    EXPECT_EQ(ResourceModelZINTranslator::Instance(true), translator);
    // Once made on demand, the translator with the empty model counts as loaded, so the call with
    // false finds it too.
    EXPECT_EQ(ResourceModelZINTranslator::Instance(false), translator);
    EXPECT_EQ(path({1, 10}), "#1/#10");
    EXPECT_EQ(translator->Id2EiItemName(5), "#5");
}

TEST_F(TranslatorTest, LoadReplacesTheModel) {
    ResourceModel other;
    ASSERT_TRUE(other.addSegment(1, "WEF"));
    // Loads over the present model without an unload in between.
    ResourceModelZINTranslator::load(other);
    EXPECT_EQ(ResourceModelZINTranslator::Instance(false), translator);
    EXPECT_EQ(path({1, 10}), "WEF/#10");
    // The new model has only the segment WEF, so both names are unknown and give 0 each; nothing
    // of the old model shines through.
    EXPECT_THAT(translator->Mri2Id("LOR/engine"), ElementsAre(0, 0));
}

// Holds for paths made of known names and of numbers the model has no name for. "#65535" would not
// return unchanged, because 65535 has a name in the model and comes back as "last".
class PathRoundTripTest : public TranslatorTest, public testing::WithParamInterface<const char*> {};

TEST_P(PathRoundTripTest, TextToIdsAndBack) {
    Ids ids = translator->Mri2Id(GetParam());
    EXPECT_EQ(translator->Id2Mri(ids), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, PathRoundTripTest,
                         testing::Values("LOR/engine/boiler", "WEF", "LOR/last", "",
                                         "LOR/#77/boiler", "#0", "#65534/engine",
                                         "engine/LOR/engine"),
                         ei::test::PrintedName());

// Each segment of the text gives one id, and an unknown or missing one gives 0 instead of being
// left out, so positions are kept: "LOR//boiler" becomes 1, 0, 11. As "#0" also gives 0, the id
// alone does not tell an unknown name from that number.
TEST_F(TranslatorTest, Mri2IdMapsNamesAndUnknownIdsAndZeroesTheRest) {
    EXPECT_THAT(translator->Mri2Id("LOR/engine/boiler"), ElementsAre(1, 10, 11));
    EXPECT_THAT(translator->Mri2Id(""), IsEmpty());
    EXPECT_THAT(translator->Mri2Id("LOR//boiler"), ElementsAre(1, 0, 11));
    EXPECT_THAT(translator->Mri2Id("LOR/"), ElementsAre(1, 0));
    EXPECT_THAT(translator->Mri2Id("/"), ElementsAre(0, 0));
    EXPECT_THAT(translator->Mri2Id("LOR/pump"), ElementsAre(1, 0));
    EXPECT_THAT(translator->Mri2Id("#77/#65535/#0"), ElementsAre(77, 65535, 0));
    // After '#' only decimal digits up to 65535 count. A sign, a blank, a hex prefix, trailing
    // letters or a number too large turns that segment into 0, while LOR before it still gives 1.
    for (const char* malformed :
         {"#65536", "#-1", "#", "#+5", "#12x", "# 5", "#0x10", "#99999999999999999999"}) {
        EXPECT_THAT(translator->Mri2Id(std::string("LOR/") + malformed), ElementsAre(1, 0))
            << malformed;
    }
}

TEST_F(TranslatorTest, Id2MriNamesUnknownIdsByNumber) {
    EXPECT_EQ(path({1, 10, 11}), "LOR/engine/boiler");
    EXPECT_EQ(path({}), "");
    // Only 2 is defined here, and the others appear as numbers. 65534 lies right beside 65535,
    // which does have a name.
    EXPECT_EQ(path({2, 12, 0, 65534}), "WEF/#12/#0/#65534");
    EXPECT_EQ(path({65535}), "last");
}

TEST_F(TranslatorTest, Id2MriJoinsNamesOfEveryLengthIntoPathsOfEveryLength) {
    // Names on both sides of what the translator copies in one piece, and paths from one
    // segment to beyond what it builds on the stack, mixed with an unknown id (the last).
    const std::vector<std::size_t> lengths = {1, 7, 30, 31, 32, 100};
    // Index 0 to 5 gives a name of one repeated letter in the listed length, such as 31 times 'd'
    // for index 3. Index 6 gives "#7", the text expected for id 7.
    const auto nameOf = [&](std::size_t index) {
        return index < lengths.size() ? std::string(lengths[index], static_cast<char>('a' + index))
                                      : "#" + std::to_string(index + 1);
    };
    ResourceModel model;
    // Ids are one above the index, so 1 to 6 get defined and 7 stays unknown on purpose.
    for (std::size_t index = 0; index < lengths.size(); ++index) {
        ASSERT_TRUE(model.addSegment(static_cast<unsigned short>(index + 1), nameOf(index)));
    }
    ResourceModelZINTranslator::load(model);
    for (const std::size_t count :
         {std::size_t{1}, std::size_t{2}, std::size_t{8}, std::size_t{9}, std::size_t{40}}) {
        // Runs up to and including lengths.size(), so that the unknown id also gets to stand first
        // in a path.
        for (std::size_t first = 0; first <= lengths.size(); ++first) {
            Ids ids;
            std::string expected;
            for (std::size_t i = 0; i < count; ++i) {
                // Wraps around over the six names and the unknown id. With first 5 and count 3 the
                // indexes are 5, 6, 0, the ids 6, 7, 1, and the text is 100 times 'f', then "#7",
                // then "a".
                const std::size_t index = (first + i) % (lengths.size() + 1);
                ids.push_back(static_cast<unsigned short>(index + 1));
                expected += (i == 0 ? "" : "/") + nameOf(index);
            }
            EXPECT_EQ(path(ids), expected) << count << " segments from index " << first;
        }
    }
    // Paths of short names only, just within and beyond the stack's room (8 or 9 of 31 bytes).
    for (const std::size_t count : {std::size_t{8}, std::size_t{9}}) {
        // Eight names of 31 characters with seven slashes make 255 characters; nine names with
        // eight slashes make 287.
        std::string expected = nameOf(3);
        for (std::size_t i = 1; i < count; ++i) {
            expected += "/" + nameOf(3);
        }
        // The parentheses matter: they ask for count copies of id 4, while braces would make a
        // list of the two numbers.
        EXPECT_EQ(path(Ids(count, 4)), expected) << count;
    }
}

TEST_F(TranslatorTest, ItemNamesAndIdsRoundTrip) {
    struct Case {
        std::int64_t id;  // handed on as a long: the same low 32 bits on every target
        const char* name;
    };
    // 4242 and 4294967294 are not in the model, so their names are the number form, which must
    // lead back to the same id.
    const Case cases[] = {{5, "temperature"},      {0, "zero"},
                          {6, "engine"},           {4242, "#4242"},
                          {4294967295, "highest"}, {4294967294, "#4294967294"}};
    for (const Case& c : cases) {
        EXPECT_EQ(translator->Id2EiItemName(static_cast<long>(c.id)), c.name) << c.id;
        // Both sides are compared as unsigned 32-bit numbers, because the highest id may come back
        // as -1 or as 4294967295 depending on the width of the type.
        EXPECT_EQ(static_cast<std::uint32_t>(translator->EiItemName2Id(c.name, false)),
                  static_cast<std::uint32_t>(c.id))
            << c.name;
    }
}

TEST_F(TranslatorTest, EveryItemOfALargeModelIsFoundAndNoOtherId) {
    // Consecutive ids, ids that share their low bits and ids near the top: lookups must probe
    // past one another's slots and stop at a free one for an absent id.
    std::vector<std::uint32_t> ids;
    // Makes 900 different ids: the first round adds 0, 1048576 and 4294967295, the last one 299,
    // 314572800 and 4294966697. They must not repeat, since the parser refuses an id that is
    // taken.
    for (std::uint32_t i = 0; i < 300; ++i) {
        ids.push_back(i);
        ids.push_back((i + 1) << 20);
        ids.push_back(4294967295u - 2 * i);
    }
    std::ostringstream text;
    for (const std::uint32_t id : ids) {
        text << "item " << id << " n" << id << "\n";
    }
    std::istringstream in(text.str());
    ResourceModel model;
    std::string error;
    ASSERT_TRUE(ResourceModel::parse(in, model, error)) << error;
    ResourceModelZINTranslator::load(model);

    for (const std::uint32_t id : ids) {
        const std::string name = "n" + std::to_string(id);
        // The step through a signed 32-bit number passes ids from the upper half as negative
        // values, even where long has 64 bits: 4294967295 arrives as -1. ASSERT stops at the first
        // wrong id instead of reporting hundreds.
        ASSERT_EQ(translator->Id2EiItemName(static_cast<long>(static_cast<std::int32_t>(id))),
                  name);
        ASSERT_EQ(static_cast<std::uint32_t>(translator->EiItemName2Id(name, false)), id);
    }
    // Each absent id is close to the present ones: 300 and 301u << 20 follow the ends of their
    // series, 4294967294 falls between two ids that are 2 apart, and 1u << 19 is half the step of
    // the second series.
    for (const std::uint32_t absent : {300u, 301u << 20, 4294967294u, 1u << 19}) {
        EXPECT_EQ(translator->Id2EiItemName(static_cast<long>(static_cast<std::int32_t>(absent))),
                  "#" + std::to_string(absent));
    }
}

TEST_F(TranslatorTest, ItemIdsKeepTheir32BitsWhateverTheWidthOfLong) {
    // On the controller long has 32 bits, so the id 0xFFFFFFFF arrives as -1.
    EXPECT_EQ(translator->Id2EiItemName(-1), "highest");
    EXPECT_EQ(translator->Id2EiItemName(-2), "#4294967294");
    // Bits above the low 32 are ignored where long has them (and cut off where it has not).
    EXPECT_EQ(translator->Id2EiItemName(static_cast<long>((std::int64_t{1} << 32) | 5)),
              "temperature");
}

TEST_F(TranslatorTest, UnknownItemNamesGiveZeroOrAreFatalWhenStrict) {
    // Covers a name in the wrong case and numbers that are missing, malformed or one beyond 32
    // bits. The lenient answer 0 is also the real id of the item zero, so it does not prove by
    // itself that a name is unknown.
    for (const char* unknown : {"pressure", "#", "#x", "#-1", "#4294967296", "Temperature"}) {
        EXPECT_EQ(translator->EiItemName2Id(unknown, false), 0) << unknown;
    }
    // A well-formed number passes even the strict lookup, though the model has no item 17.
    EXPECT_EQ(translator->EiItemName2Id("#17", true), 17);

    // Has to exist before the strict call, so that the fatal report arrives below as an exception
    // and the test can read it.
    const FatalCapture capture;
    try {
        translator->EiItemName2Id("pressure", true);
        // Reached only if the call returns, which would otherwise let the test pass without a
        // single check.
        ADD_FAILURE() << "an unknown name passed the strict lookup";
    } catch (const FatalError& error) {
        const FatalReport& fatal = error.report;
        EXPECT_EQ(fatal.component, "RM");
        EXPECT_THAT(fatal.function, testing::HasSubstr("EiItemName2Id"));
        EXPECT_THAT(fatal.message, testing::HasSubstr("pressure"));
    }
}

/** Writes down every call it sees, as text. */
class RecordingProbe : public TranslatorProbe {
public:
    // Joins the ids with blanks, so 1 and 10 are recorded as "Id2Mri 1 10".
    void onId2Mri(const std::vector<unsigned short>& ids) override {
        std::string text = "Id2Mri";
        for (const unsigned short id : ids) {
            text += " " + std::to_string(id);
        }
        calls.push_back(text);
    }
    void onId2EiItemName(long itemId) override {
        calls.push_back("Id2EiItemName " + std::to_string(itemId));
    }
    void onEiItemName2Id(const std::string& name, bool strict) override {
        calls.push_back("EiItemName2Id " + name + (strict ? " strict" : " lenient"));
    }
    void onMri2Id(const std::string& mriText) override { calls.push_back("Mri2Id " + mriText); }

    // In the order of the calls, which the test compares as a whole.
    std::vector<std::string> calls;
};

TEST_F(TranslatorTest, TheProbeSeesEveryCallWithItsArguments) {
    RecordingProbe probe;
    ResourceModelZINTranslator::setProbe(&probe);
    // The answers of these four calls are ignored; only what reaches the probe counts.
    path({1, 10});
    translator->Id2EiItemName(5);
    translator->EiItemName2Id("zero", true);
    translator->Mri2Id("WEF/engine");
    // The call after this one must not be recorded, so a fifth text in the list would show that
    // the probe was still in use.
    ResourceModelZINTranslator::setProbe(nullptr);
    translator->Mri2Id("LOR");
    EXPECT_THAT(probe.calls, ElementsAre("Id2Mri 1 10", "Id2EiItemName 5",
                                         "EiItemName2Id zero strict", "Mri2Id WEF/engine"));
}

// Throws from each callback, so a translator method that still returns normally has either not
// told the probe or swallowed its exception.
class ThrowingProbe : public TranslatorProbe {
public:
    void onId2Mri(const std::vector<unsigned short>&) override { fail(); }
    void onId2EiItemName(long) override { fail(); }
    void onEiItemName2Id(const std::string&, bool) override { fail(); }
    void onMri2Id(const std::string&) override { fail(); }

private:
    static void fail() { throw std::runtime_error("probe"); }
};

TEST_F(TranslatorTest, AThrowingProbeFailsEachCallBeforeItIsAnswered) {
    ThrowingProbe probe;
    // Stays set to the end of the test; TearDown removes it.
    ResourceModelZINTranslator::setProbe(&probe);
    // The ids and names asked for here are all in the model and the item lookup is lenient, so the
    // probe is what makes these calls fail. The names tell in a failure which call it was.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"Id2Mri", [this] { path({1}); }},
        {"Id2EiItemName", [this] { translator->Id2EiItemName(5); }},
        {"EiItemName2Id", [this] { translator->EiItemName2Id("temperature", false); }},
        {"Mri2Id", [this] { translator->Mri2Id("LOR"); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_THROW(call(), std::runtime_error) << name;
    }
    // The probe comes first: a strict lookup of an unknown name fails by the probe, not fatally.
    const FatalCapture capture;
    EXPECT_THROW(translator->EiItemName2Id("pressure", true), std::runtime_error);
}

}  // namespace
