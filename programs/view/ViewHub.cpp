/*
 * Stands between the message source and the pages: hear() or the playback fills the model,
 * receive() answers one page's request, and tick() builds what goes out to the pages. One mutex
 * guards the model, the page cursors and the queued answers, since these calls may come from
 * different threads. Each page has a cursor that records what it was sent last, so tick() can send
 * a full snapshot first and only differences afterwards. Outcomes of writes arrive through
 * answer() and wait for the next tick.
 */
#include "ViewHub.h"

#include "Call.h"
#include "PageRequest.h"

namespace ei::bustool::view {
namespace {

using nlohmann::json;

/** Pages hear at least this often, so that ages go on while the bus is quiet. */
constexpr std::uint64_t HEARTBEAT_NS = 500000000u;

// Bus data may hold bytes that are not UTF-8; the replace handler puts U+FFFD in their place,
// where the default handler would throw.
std::string text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

ViewHub::ViewHub(std::unique_ptr<ViewModel> model,
                 const com_valk::si::modular_protocol::ResourceModel& names,
                 std::unique_ptr<CapturePlayback> playback)
    : mNames(names), mModel(std::move(model)), mPlayback(std::move(playback)) {
    if (mPlayback != nullptr) {
        mConnection = "capture";
        mPlayback->seek(*mModel, 0);
    }
}

void ViewHub::hear(std::uint64_t timeNs, BusMessage message) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mModel->add(timeNs, std::move(message));
}

void ViewHub::setConnection(const std::string& state) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mConnection = state;
    mConnectionChanged = true;
}

std::uint64_t ViewHub::open() {
    const std::lock_guard<std::mutex> lock(mMutex);
    // Numbers only go up, so a late answer for a closed page does not reach a newer page.
    const std::uint64_t page = mNextPage++;
    mPages.emplace(page, Page());
    return page;
}

void ViewHub::close(std::uint64_t page) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mPages.erase(page);
}

void ViewHub::startAgain(std::uint64_t page) {
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mPages.find(page);
    if (found != mPages.end()) {
        found->second.fresh = true;
    }
}

void ViewHub::answer(std::uint64_t page, const std::string& answer) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mAnswers.emplace_back(page, answer);
}

std::string ViewHub::refusal(const std::string& why) const {
    return text({{"type", "error"}, {"why", why}});
}

// The caller holds mMutex. snapshot() also moves the cursor to the present, so that the next
// changes() starts where this text ends.
std::string ViewHub::snapshotOf(Page& page) {
    json snapshot = mModel->snapshot(page.cursor);
    snapshot["writable"] = mWriter != nullptr;
    snapshot["connection"] = mConnection;
    if (mPlayback != nullptr) {
        snapshot["player"] = mPlayback->state();
    }
    page.fresh = false;
    return text(snapshot);
}

Outgoing ViewHub::receive(std::uint64_t number, const char* data, std::size_t length) {
    PageRequest request;
    std::string error;
    // Parsing needs no shared state and is done before the lock, so a bad message does not hold up
    // hear() or tick().
    if (!readPageRequest(data, length, request, error)) {
        return {{number, refusal("refused: " + error)}};
    }
    const std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mPages.find(number);
    if (found == mPages.end()) {
        return {};
    }
    Page& page = found->second;
    ViewModel& model = *mModel;
    switch (request.type) {
        case PageRequest::Type::FILTER: {
            page.cursor.filter = request.filter;
            // changes() sends rows after logSeq only; moving it on keeps the rows of this reply
            // from coming again at the next tick.
            page.cursor.logSeq = model.lastSeq();
            return {{number, text({{"type", "log"},
                                   {"reset", true},
                                   {"log", model.recentLog(page.cursor)},
                                   {"more", false}})}};
        }
        case PageRequest::Type::PLOT: {
            const json plot = model.plot(page.cursor, request.item, request.width);
            if (plot.is_null()) {
                return {{number, refusal("refused: 'item': no item " + request.item)}};
            }
            return {{number, text(plot)}};
        }
        case PageRequest::Type::UNPLOT:
            page.cursor.plotItem.clear();
            return {};
        case PageRequest::Type::HISTORY:
            // The bound belongs to the one model, so it changes for every page, not just for the
            // one asking.
            model.setHistoryBytes(request.historyBytes);
            return {{number, text({{"type", "history"}, {"history", model.historyJson()}})}};
        case PageRequest::Type::LOG:
            return {{number, text(model.logSince(page.cursor, request.sinceSeq))}};
        case PageRequest::Type::WRITE: {
            json written{{"type", "written"}, {"id", request.id}};
            if (mWriter == nullptr) {
                written["outcome"] =
                    "refused by the view: it was started without --allow-write and does not "
                    "write to the bus";
                written["refused"] = true;
                return {{number, text(written)}};
            }
            const std::string problem = callProblem(request.call, mNames);
            if (!problem.empty()) {
                written["outcome"] = "refused by the view: " + problem;
                written["refused"] = true;
                return {{number, text(written)}};
            }
            // Takes the writer's mutex while holding the hub's. The writer calls answer() with its
            // own mutex released, so the two cannot block each other for good.
            if (!mWriter->put(number, request.id, request.call)) {
                written["outcome"] = "refused by the view: " + std::to_string(ModuleWriter::BOUND) +
                                     " writes are waiting already";
                written["refused"] = true;
                return {{number, text(written)}};
            }
            return {};
        }
        case PageRequest::Type::SEEK:
        case PageRequest::Type::PLAY:
        case PageRequest::Type::PAUSE:
            break;
    }
    if (mPlayback == nullptr) {
        return {{number, refusal("refused: this view shows a live bus, not a capture")}};
    }
    if (request.type == PageRequest::Type::SEEK) {
        mPlayback->seek(model, request.timeNs);
        for (auto& [each, other] : mPages) {
            other.fresh = true;  // the bus as it was then, from the start
        }
    } else if (request.type == PageRequest::Type::PLAY) {
        mPlayback->play(request.speed);
    } else {
        mPlayback->pause();
    }
    return {{number, text(mPlayback->state())}};
}

Outgoing ViewHub::tick(std::uint64_t nowNs, std::uint64_t elapsedNs) {
    const std::lock_guard<std::mutex> lock(mMutex);
    Outgoing out;
    out.swap(mAnswers);
    // Read before advance(), so a tick in which playback comes to its end still reports the
    // player's state.
    const bool playing = mPlayback != nullptr && mPlayback->playing();
    if (mPlayback != nullptr) {
        mPlayback->advance(*mModel, elapsedNs);
    } else {
        mModel->advance(nowNs);
    }
    for (auto& [number, page] : mPages) {
        if (page.fresh || mModel->needsSnapshot(page.cursor)) {
            out.emplace_back(number, snapshotOf(page));
            continue;
        }
        json changes = mModel->changes(page.cursor);
        if (mConnectionChanged) {
            // Nothing else changed, but the connection did: a minimal message is made to carry it.
            if (changes.is_null()) {
                changes = {{"type", "changes"}, {"now", mModel->now()}};
            }
            changes["connection"] = mConnection;
        }
        if (!changes.is_null()) {
            // True when a multiple of HEARTBEAT_NS was passed in the elapsed time: at 1020 ms
            // after a 50 ms tick, 2 differs from 1 and the time is sent; at 1070 ms both are 2 and
            // nothing is.
            out.emplace_back(number, text(changes));
        } else if (nowNs / HEARTBEAT_NS != (nowNs - elapsedNs) / HEARTBEAT_NS) {
            out.emplace_back(number, text({{"type", "now"}, {"now", mModel->now()}}));
        }
        if (playing) {
            out.emplace_back(number, text(mPlayback->state()));
        }
    }
    // Cleared after the loop, since every page has to see the flag; pages given a snapshot got the
    // state with it.
    mConnectionChanged = false;
    return out;
}

}  // namespace ei::bustool::view
