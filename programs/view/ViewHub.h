/**
 * @file
 * @brief ViewHub: the state of `ei-bus view` between the bus (or a capture) and its pages: the
 * model under one lock, each page's cursor, the page's requests answered or refused, and what
 * each page is sent at every tick. It knows nothing of HTTP: the server hands it bytes and takes
 * texts back.
 */
#ifndef EI_BUS_TOOL_VIEW_VIEW_HUB_H
#define EI_BUS_TOOL_VIEW_VIEW_HUB_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BusMessage.h"
#include "CapturePlayback.h"
#include "ModuleWriter.h"
#include "ViewModel.h"
#include "resource_model/ResourceModel.h"

namespace ei::bustool::view {

/** What the hub sends to whom: (page, text). */
using Outgoing = std::vector<std::pair<std::uint64_t, std::string>>;

class ViewHub {
public:
    /**
     * @brief A hub over @p model's messages. @p writer, when not null, carries the writes (only
     * with --allow-write); @p playback, when not null, is the capture shown instead of a bus.
     * @p names checks a write's path and item; it outlives the hub.
     */
    ViewHub(std::unique_ptr<ViewModel> model,
            const com_valk::si::modular_protocol::ResourceModel& names,
            std::unique_ptr<CapturePlayback> playback = nullptr);

    /** @brief Lets pages write, through @p writer (made with answer()). Before any page. */
    void allowWrites(std::unique_ptr<ModuleWriter> writer) { mWriter = std::move(writer); }

    /** @brief One message heard on the bus @p timeNs after the start. Any thread. */
    void hear(std::uint64_t timeNs, BusMessage message);
    /** @brief The bus connection's state for the pages: "connected", "reconnecting". */
    void setConnection(const std::string& state);

    /** @brief A page joined; its number. */
    std::uint64_t open();
    void close(std::uint64_t page);
    /** @brief @p page lost what it was sent (it read too slowly): a snapshot at the next tick. */
    void startAgain(std::uint64_t page);
    /** @brief A message from @p page; what to send back (a refusal says why). */
    Outgoing receive(std::uint64_t page, const char* data, std::size_t length);
    /**
     * @brief What every page is sent now @p nowNs after the start (a snapshot to a new page, else
     * its changes); @p elapsedNs since the last tick plays a capture on.
     */
    Outgoing tick(std::uint64_t nowNs, std::uint64_t elapsedNs);

    /** @brief An answer from the writer, sent at the next tick. Any thread. */
    void answer(std::uint64_t page, const std::string& text);

private:
    struct Page {
        PageCursor cursor;
        bool fresh = true;  ///< a snapshot is due
    };
    std::string snapshotOf(Page& page);
    std::string refusal(const std::string& why) const;

    const com_valk::si::modular_protocol::ResourceModel& mNames;
    std::mutex mMutex;
    std::unique_ptr<ViewModel> mModel;
    std::unique_ptr<CapturePlayback> mPlayback;
    std::string mConnection = "connecting";
    bool mConnectionChanged = false;
    std::uint64_t mNextPage = 1;
    std::map<std::uint64_t, Page> mPages;
    Outgoing mAnswers;
    // Last, so first to go: its thread answers into the rest until it is joined.
    std::unique_ptr<ModuleWriter> mWriter;
};

}  // namespace ei::bustool::view

#endif
