/**
 * @file
 * @brief ViewModel: what `ei-bus view` knows of a bus, built from the messages it hears (live or
 * from a capture), and what it tells a page: a snapshot on connect, then only what changed.
 *
 * - The history is a ring of messages bounded by bytes: the oldest go first, and the page is told
 *   the bound, what is used and what was dropped. Each item's plot points are the history's own
 *   messages, so plots never outgrow it.
 * - The modules, with their engine state and a lane of its changes; the items, by address, with
 *   their last and previous values, count and rate.
 * - Each reply to a request is paired with its request: result and round-trip time.
 * - A plot is thinned here, to at most a few points per pixel of its width per series.
 *
 * Not thread-safe: its owner serialises the calls (one lock for the bus's thread, the page's
 * and the ticker's).
 */
#ifndef EI_BUS_TOOL_VIEW_MODEL_H
#define EI_BUS_TOOL_VIEW_MODEL_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "BusMessage.h"

namespace ei::bustool::view {

/** Which messages a page's log shows: a module, a kind, an item glob (fnmatch(3) on its name). */
struct LogFilter {
    std::optional<std::uint16_t> server;
    std::optional<BusMessage::Kind> kind;
    std::string itemGlob;  ///< empty: any message; else only item messages whose name matches
};

/** Where a page is: what it has been told, so that the next changes() says only what is new. */
struct PageCursor {
    std::uint64_t epoch = 0;  ///< a model reset (a capture's seek) starts every page again
    std::uint64_t version = 0;
    std::uint64_t logSeq = 0;
    std::uint64_t answers = 0;
    LogFilter filter;
    /** The plotted item; empty: none. */
    std::string plotItem;
    std::uint64_t plotSeq = 0;
    std::uint64_t plotBucketNs = 1;
};

class ViewModel {
public:
    /** Bytes of history unless told otherwise. */
    static constexpr std::size_t DEFAULT_HISTORY_BYTES = std::size_t{64} << 20;
    static constexpr std::size_t MIN_HISTORY_BYTES = std::size_t{1} << 16;
    static constexpr std::size_t MAX_HISTORY_BYTES = std::size_t{16} << 30;
    /** Distinct modules and items kept: beyond, a message is counted, not tracked. */
    static constexpr std::size_t MAX_MODULES = 1024;
    static constexpr std::size_t MAX_ITEMS = 100000;
    /** Changes of state kept per module for its lane. */
    static constexpr std::size_t LANE_BOUND = 1000;
    /** Log rows in a snapshot, and at most in one change. */
    static constexpr std::size_t LOG_ROWS = 500;
    /** Requests awaiting their replies, per requester address. */
    static constexpr std::size_t PENDING_BOUND = 256;
    /** The widest plot, in pixels. */
    static constexpr std::size_t MAX_PLOT_WIDTH = 8192;

    explicit ViewModel(MessageNames names, std::size_t historyBytes = DEFAULT_HISTORY_BYTES);

    /** @brief One message heard @p timeNs after the view's start; times never go back. */
    void add(std::uint64_t timeNs, BusMessage message);
    /** @brief The clock moves on without a message (ages and rates are reckoned against it). */
    void advance(std::uint64_t nowNs);
    /** @brief Forgets everything (a capture's seek); pages get a new snapshot. */
    void reset();

    /** @brief Sets the history's bound, in MIN_HISTORY_BYTES..MAX_HISTORY_BYTES; drops to fit. */
    void setHistoryBytes(std::size_t bytes);
    std::size_t historyBytes() const { return mBound; }
    std::size_t historyUsed() const { return mUsed; }
    std::size_t historyMessages() const { return mRing.size(); }
    std::uint64_t dropped() const { return mDropped; }
    std::uint64_t now() const { return mNow; }
    /** @brief The seq of the newest message (0: none yet). */
    std::uint64_t lastSeq() const { return mNextSeq - 1; }

    /** @brief Everything a page starts from; moves @p cursor to now. */
    nlohmann::json snapshot(PageCursor& cursor) const;
    /**
     * @brief What changed since @p cursor, which it moves on; null when nothing did (or a new
     * snapshot is due: see needsSnapshot()).
     */
    nlohmann::json changes(PageCursor& cursor) const;
    /** @brief Whether @p cursor is of an earlier epoch: the page must start again. */
    bool needsSnapshot(const PageCursor& cursor) const { return cursor.epoch != mEpoch; }

    /**
     * @brief The plot of @p item, thinned to @p width pixels; it becomes @p cursor's plot, whose
     * new points changes() then sends thinned alike. Null when no such item is known.
     */
    nlohmann::json plot(PageCursor& cursor, const std::string& item, std::size_t width) const;

    /** @brief The newest log rows that pass @p cursor's filter, at most LOG_ROWS, oldest first. */
    nlohmann::json recentLog(const PageCursor& cursor) const;

    /** @brief The log rows after @p sinceSeq that pass @p cursor's filter, at most LOG_ROWS. */
    nlohmann::json logSince(const PageCursor& cursor, std::uint64_t sinceSeq) const;

    /** @brief The history's figures for a page. */
    nlohmann::json historyJson() const;

private:
    struct Entry {
        std::uint64_t seq = 0;
        std::uint64_t timeNs = 0;
        BusMessage message;
        /** The item's key, for item messages; empty otherwise. */
        std::string item;
        std::vector<std::int64_t> values;
        std::size_t bytes = 0;
        /** A request: the seq of its reply once heard; a reply: the seq of its request. */
        std::uint64_t pairedSeq = 0;
        std::uint64_t roundTripNs = 0;
        std::uint32_t replyResult = 0;
    };
    struct Module {
        std::uint16_t server = 0;
        std::uint16_t instance = 0;
        bool hasState = false;
        unsigned state = 0;
        std::uint64_t lastNs = 0;
        std::uint64_t messages = 0;
        std::uint64_t version = 0;
        std::deque<std::pair<std::uint64_t, unsigned>> lane;  ///< (time, state), oldest first
    };
    struct Item {
        std::string key;
        std::uint16_t server = 0;
        std::uint16_t instance = 0;
        std::string resource;  ///< the model's path names, or the ids
        std::string name;      ///< the model's item name, or the id
        std::vector<std::int64_t> values;
        std::vector<std::int64_t> previous;
        std::uint64_t count = 0;
        std::uint64_t lastNs = 0;
        std::uint64_t changedNs = 0;
        std::uint64_t version = 0;
        std::deque<std::uint64_t> points;  ///< seqs of its messages in the history
        double rate = 0;                   ///< messages per second, over the last window
        std::uint64_t rateMarkNs = 0;
        std::uint64_t rateMarkCount = 0;
    };
    struct Answer {
        std::uint64_t requestSeq;
        std::uint64_t replySeq;
        std::uint32_t result;
        std::uint64_t roundTripNs;
        std::uint64_t number;
    };

    void trim();
    const Entry* entry(std::uint64_t seq) const;
    Entry* entry(std::uint64_t seq);
    void pair(Entry& reply);
    void track(Entry& added, const Decoded& decoded);
    void updateRates();
    bool passes(const LogFilter& filter, const Entry& entry) const;
    nlohmann::json row(const Entry& entry) const;
    nlohmann::json moduleJson(const Module& module) const;
    nlohmann::json itemJson(const Item& item) const;
    /** The points of @p item after @p afterSeq, thinned into buckets of @p bucketNs. */
    nlohmann::json points(const Item& item, std::uint64_t afterSeq, std::uint64_t bucketNs,
                          std::uint64_t& lastSeq) const;

    const MessageNames mNames;
    std::size_t mBound;
    std::size_t mUsed = 0;
    std::uint64_t mDropped = 0;
    std::uint64_t mUntracked = 0;
    std::uint64_t mNow = 0;
    std::uint64_t mEpoch = 1;
    std::uint64_t mVersion = 0;  ///< counts every change of a module, an item or the history
    std::uint64_t mNextSeq = 1;
    std::deque<Entry> mRing;                   ///< seqs consecutive, oldest first
    std::map<std::uint32_t, Module> mModules;  ///< by server << 16 | instance
    std::map<std::string, Item> mItems;
    std::map<std::uint64_t, std::deque<std::uint64_t>> mPending;  ///< request seqs by address
    std::deque<Answer> mAnswers;                                  ///< the latest, for pages
    std::uint64_t mAnswerCount = 0;
    std::uint64_t mRateMarkNs = 0;
};

/** @brief The name of engine state-bearing module @p server: "LOR", "WEF" or its id. */
std::string moduleLabel(std::uint16_t server);

}  // namespace ei::bustool::view

#endif
