// The view's model without a browser: a snapshot then only changes, the history's bound in
// bytes, the thinning of plots, the pairing of requests with replies, the log's filter.
#include "ViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "ViewTestMessages.h"

namespace ei::bustool::view {
namespace {

using nlohmann::json;
using testing::itemMessage;
using testing::requestMessage;
using testing::stateMessage;

// Feeds messages with made-up times in nanoseconds to a ViewModel and reads them back as a page
// would. A PageCursor holds one page's place: snapshot sets it, changes returns what came since
// and moves it on, and plot makes later changes carry new points of that item. Messages are
// numbered from 1 in the order they are added, and log rows and replies refer to these numbers.
// The tests also press the history against its bound, both by the model's own count and by the
// heap that glibc reports.
constexpr std::uint64_t MS = 1000000;
// The key that the model gives to item 8 under the path [10,11] of module 300. The first test
// checks that the snapshot uses this very form, and the plots ask for their item by it.
const std::string BOILER = "300.0:[10,11]:8";

std::vector<std::uint64_t> seqsOf(const json& rows) {
    std::vector<std::uint64_t> seqs;
    for (const json& row : rows) {
        seqs.push_back(row["seq"].get<std::uint64_t>());
    }
    return seqs;
}

TEST(AViewModel, SendsASnapshotAndThenOnlyWhatChanged) {
    ViewModel model{MessageNames()};
    model.add(1 * MS, stateMessage(300, 0));
    model.add(2 * MS, itemMessage(300, {10, 11}, 8, {20, 21}));
    model.add(3 * MS, itemMessage(400, {10}, 9, {1200}));
    PageCursor cursor;
    const json snapshot = model.snapshot(cursor);
    // Module 400 has sent no state, only an item, and is listed all the same. ASSERT, because the
    // lines below index into the array.
    ASSERT_EQ(snapshot["modules"].size(), 2U);
    EXPECT_EQ(snapshot["modules"][0]["state"], 0);
    ASSERT_EQ(snapshot["items"].size(), 2U);
    EXPECT_EQ(snapshot["items"][0]["key"], BOILER);
    EXPECT_EQ(snapshot["items"][0]["resource"], "[10,11]");
    // The model was given default-made MessageNames, and the item is then shown by its number in
    // hexadecimal.
    EXPECT_EQ(snapshot["items"][0]["name"], "0x8");
    EXPECT_EQ(snapshot["log"].size(), 3U);
    EXPECT_TRUE(model.changes(cursor).is_null()) << "nothing new";

    model.add(4 * MS, itemMessage(300, {10, 11}, 8, {22, 21}));
    model.add(5 * MS, stateMessage(300, 0));  // the same state: no new step on its lane
    model.add(6 * MS, stateMessage(300, 4));
    const json changes = model.changes(cursor);
    ASSERT_EQ(changes["items"].size(), 1U) << "the WEF item is unchanged";
    EXPECT_EQ(changes["items"][0]["values"], json({22, 21}));
    EXPECT_EQ(changes["items"][0]["previous"], json({20, 21}));
    EXPECT_EQ(changes["items"][0]["count"], 2);
    EXPECT_EQ(changes["items"][0]["changed_ns"], 4 * MS);
    ASSERT_EQ(changes["modules"].size(), 1U);
    EXPECT_EQ(changes["modules"][0]["state"], 4);
    // The lane is a list of pairs of time and state: 0 from 1 ms and 4 from 6 ms.
    EXPECT_EQ(changes["modules"][0]["lane"], json({{1 * MS, 0}, {6 * MS, 4}}));
    // Message 5 repeated the state and left no step on the lane, but the log still shows it: the
    // log is of messages, not of changes.
    EXPECT_EQ(seqsOf(changes["log"]), (std::vector<std::uint64_t>{4, 5, 6}));
    // The call above moved the cursor on, so the same changes are not sent twice.
    EXPECT_TRUE(model.changes(cursor).is_null());

    model.reset();
    EXPECT_TRUE(model.needsSnapshot(cursor)) << "a seek starts every page again";
}

TEST(AViewModel, KeepsItsHistoryWithinItsBoundInBytesAndSaysWhatItDropped) {
    ViewModel model(MessageNames(), ViewModel::MIN_HISTORY_BYTES);
    for (std::uint64_t i = 0; i < 5000; ++i) {
        model.add(i * MS, itemMessage(300, {10, 11}, 8, {static_cast<std::int64_t>(i)}));
        // Checked after every message and not just at the end, so that going over the bound for a
        // moment would show too.
        ASSERT_LE(model.historyUsed(), model.historyBytes());
    }
    EXPECT_GT(model.dropped(), 0U);
    // Each message is either still held or counted as dropped, so the two always add up to the
    // 5000 that were added.
    EXPECT_EQ(model.historyMessages() + model.dropped(), 5000U);
    PageCursor cursor;
    const json snapshot = model.snapshot(cursor);
    EXPECT_EQ(snapshot["items"][0]["count"], 5000) << "counted, though not all kept";
    EXPECT_EQ(snapshot["history"]["dropped"], model.dropped());
    // The plot holds only what the history still has: the newest points.
    const json plot = model.plot(cursor, BOILER, ViewModel::MAX_PLOT_WIDTH);
    // Every message so far was for this one item, so the points of its plot must be as many as the
    // messages still held.
    EXPECT_EQ(plot["count"], model.historyMessages());
    EXPECT_EQ(plot["series"][0].back(), 4999);

    // Neither the request below the least, which leaves the bound as it was, nor the larger bound
    // after it may drop a message, so the count grows by just the one added.
    const std::size_t before = model.historyMessages();
    model.setHistoryBytes(ViewModel::MIN_HISTORY_BYTES / 2);  // below the least: the least
    EXPECT_EQ(model.historyBytes(), ViewModel::MIN_HISTORY_BYTES);
    model.setHistoryBytes(ViewModel::MAX_HISTORY_BYTES);
    model.add(5000 * MS, stateMessage(300, 1));
    EXPECT_EQ(model.historyMessages(), before + 1) << "a larger bound drops nothing";
}

#ifdef __GLIBC__
/** The bytes of glibc's heap in use, with their chunks' own overhead. */
std::size_t heapInUse() {
    // Blocks that glibc maps on their own are counted in hblkhd and not in uordblks, so large
    // allocations would be missed without the sum.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(AViewModel, HoldsNoMoreOfTheHeapForItsHistoryThanItsBound) {
    const std::size_t start = heapInUse();
    // Takes 64 KiB to see whether mallinfo2 notices. Under another allocator the figures would not
    // move, and the check below would pass without having measured anything.
    const auto probe = std::make_unique<char[]>(std::size_t{1} << 16);
    if (heapInUse() - start < std::size_t{1} << 16) {
        GTEST_SKIP() << "the heap is not glibc's here (a sanitizer's allocator)";
    }
    constexpr std::size_t BOUND = std::size_t{4} << 20;
    ViewModel model(MessageNames(), BOUND);
    // Taken after the model is made, so that what an empty model already holds is not charged to
    // the history.
    const std::size_t before = heapInUse();
    // Runs until more than twice as many messages were dropped as are held, so the history has
    // been replaced several times and memory kept by dropped messages would show. The + 1 lets the
    // loop start: an empty model has 0 dropped and 0 held, and 0 < 0 would end it at once.
    for (std::uint64_t i = 0; model.dropped() < 2 * model.historyMessages() + 1; ++i) {
        BusMessage message = itemMessage(300, {10, 11}, 8, {1, 2});
        message.subject =
            "zin.n.300.0.40000078";  // as the tap hears it: longer than a string's own room
        model.add(i * MS, std::move(message));
    }
    // Beside the history: its one item and module, and the ring's index of blocks.
    constexpr std::size_t BESIDE = std::size_t{128} << 10;
    EXPECT_LE(heapInUse() - before, BOUND + BESIDE)
        << "the history counted " << model.historyUsed() << " bytes of " << model.historyMessages()
        << " messages";
}
#endif

TEST(AViewModel, ThinsAPlotToItsWidthAndKeepsEachSeriesPeaks) {
    ViewModel model{MessageNames()};
    constexpr std::int64_t POINTS = 100000;
    for (std::int64_t i = 0; i < POINTS; ++i) {
        // A single point among 100000, with 500 points to each of the 200 pixels: thinning by
        // taking every so-manieth point or by averaging would very likely lose it.
        const std::int64_t spike = i == 54321 ? 1000 : 0;
        model.add(static_cast<std::uint64_t>(i) * MS,
                  itemMessage(300, {10, 11}, 8, {i % 7 + spike, -(i % 5)}));
    }
    PageCursor cursor;
    model.snapshot(cursor);
    constexpr std::size_t WIDTH = 200;
    const json plot = model.plot(cursor, BOILER, WIDTH);
    ASSERT_EQ(plot["series"].size(), 2U);
    const std::size_t kept = plot["t"].size();
    EXPECT_LE(kept, 2 * WIDTH + 2) << "a series' low and high per pixel";
    EXPECT_GE(kept, WIDTH);
    const json& first = plot["series"][0];
    // 54321 % 7 is 1, so the peak is 1001, while the other points of this series stay between 0
    // and 6.
    EXPECT_EQ(*std::max_element(first.begin(), first.end()), 1000 + 54321 % 7) << "the spike";
    const json& second = plot["series"][1];
    // The second series runs from 0 down to -4, so its lows must be kept as well as the first
    // one's highs.
    EXPECT_EQ(*std::min_element(second.begin(), second.end()), -4);
    EXPECT_TRUE(std::is_sorted(plot["t"].begin(), plot["t"].end()));

    // What comes after is sent thinned alike, and only once.
    for (std::int64_t i = POINTS; i < 2 * POINTS; ++i) {
        model.add(static_cast<std::uint64_t>(i) * MS, itemMessage(300, {10, 11}, 8, {1, 1}));
    }
    // The cursor remembers the item and width that plot was called with, so the new points come
    // without being asked for: at most 2 * 200 + 4 = 404 times for 100000 messages.
    const json changes = model.changes(cursor);
    ASSERT_TRUE(changes.contains("plot"));
    EXPECT_LE(changes["plot"]["t"].size(), 2 * WIDTH + 4);
    EXPECT_GE(changes["plot"]["t"].size(), WIDTH / 2);
    // A state is not a point of the plotted item, so the changes have no "plot" at all; it would
    // be there if points already sent were repeated.
    model.add(2 * POINTS * MS, stateMessage(300, 1));
    EXPECT_FALSE(model.changes(cursor).contains("plot"));
}

TEST(AViewModel, PairsEachReplyWithItsRequestWithResultAndRoundTrip) {
    ViewModel model{MessageNames()};
    PageCursor cursor;
    // Places the cursor before the first message, so that all six rows arrive as changes and
    // log[n] is message n + 1.
    model.snapshot(cursor);
    model.add(10 * MS, requestMessage(300, 302, false));
    model.add(11 * MS, requestMessage(300, 302, false));
    model.add(12 * MS, requestMessage(400, 402, false));
    // A reply goes to the oldest request of the same pair that is still unanswered. This one, at
    // 14 ms, takes message 1 of 10 ms, a round trip of 4 ms; the next, at 17 ms, takes message 2
    // of 11 ms, which makes 6 ms.
    model.add(14 * MS, requestMessage(300, 302, true, 0x51));  // the first of 302's, refused
    model.add(17 * MS, requestMessage(300, 302, true, 0));
    model.add(18 * MS, requestMessage(500, 502, true, 0));  // its request came before the view
    const json changes = model.changes(cursor);
    const json& log = changes["log"];
    ASSERT_EQ(log.size(), 6U);
    EXPECT_EQ(log[3]["paired"], 1);
    EXPECT_EQ(log[3]["rtt_ns"], 4 * MS);
    EXPECT_EQ(log[3]["reply_result"], 0x51);
    EXPECT_EQ(log[4]["paired"], 2);
    EXPECT_EQ(log[4]["rtt_ns"], 6 * MS);
    EXPECT_FALSE(log[5].contains("paired"));
    EXPECT_FALSE(log[2].contains("paired")) << "WEF's request is still unanswered";
    // Only replies that found their request are listed; the one from 500 is in the log but has no
    // entry here.
    ASSERT_EQ(changes["answers"].size(), 2U);
    EXPECT_EQ(changes["answers"][0],
              json({{"request", 1}, {"reply", 4}, {"result", 0x51}, {"rtt_ns", 4 * MS}}));
    // A page that comes later sees the request answered in its row.
    PageCursor later;
    EXPECT_EQ(model.snapshot(later)["log"][0]["reply_result"], 0x51);
}

TEST(AViewModel, FiltersItsLogByModuleKindAndItemGlob) {
    ViewModel model{MessageNames()};
    model.add(1, itemMessage(300, {10, 11}, 8, {1}));  // seq 1: [10,11]/0x8
    model.add(2, itemMessage(300, {10, 12}, 6, {2}));  // seq 2: [10,12]/0x6
    model.add(3, itemMessage(400, {10}, 9, {3}));      // seq 3
    model.add(4, stateMessage(400, 2));                // seq 4
    model.add(5, requestMessage(300, 302, false));     // seq 5
    // The filter's fields as separate members: an aggregate of the filter in an array of cases
    // trips g++ 12's -Wmaybe-uninitialized at -O3 on its string.
    struct Case {
        const char* what;
        std::optional<std::uint16_t> server;
        std::optional<BusMessage::Kind> kind;
        const char* itemGlob;
        std::vector<std::uint64_t> seqs;
    };
    // In the item glob, [[] stands for a literal [, which would otherwise open a set of
    // characters, and the ? takes the 1 or the 2 of the two paths. With "*" and module 400 only
    // message 3 is left: message 4 is a state and has no item to match.
    const std::vector<Case> cases = {
        {"everything", std::nullopt, std::nullopt, "", {1, 2, 3, 4, 5}},
        {"one module", std::uint16_t{400}, std::nullopt, "", {3, 4}},
        {"one kind", std::nullopt, BusMessage::Kind::REQUEST, "", {5}},
        {"an item glob", std::nullopt, std::nullopt, "[[]10,1?]/0x*", {1, 2}},
        {"a glob and a module", std::uint16_t{400}, std::nullopt, "*", {3}},
        {"a glob that nothing matches", std::nullopt, std::nullopt, "pump/*", {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // A new cursor for each case, so that no filter carries over from the one before.
        PageCursor cursor;
        cursor.filter.server = each.server;
        cursor.filter.kind = each.kind;
        cursor.filter.itemGlob = each.itemGlob;
        EXPECT_EQ(seqsOf(model.recentLog(cursor)), each.seqs);
        // Numbers begin at 1, so asking for what follows 0 covers the whole log, and both ways of
        // reading it must apply the filter alike.
        EXPECT_EQ(seqsOf(model.logSince(cursor, 0)["log"]), each.seqs);
    }
}

}  // namespace
}  // namespace ei::bustool::view
