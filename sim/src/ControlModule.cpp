#include "ei_sim/ControlModule.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include "RequestFields.h"
#include "ei/EICodes.h"
#include "zin/zin_msg_ext.h"

namespace ei::sim {
namespace {

using namespace com_valk::si::ruv;  // the protocol's codes and tags
constexpr std::uint32_t MARKER = EI_UPDATE_KIND_MARKER;

/** The module of the model's `entry` lines that @p serverId serves; none for an unknown id. */
const char* moduleName(std::uint16_t serverId) {
    const char* const description = eiModuleDescription(serverId);
    return description != nullptr ? description : "";
}

/** The model's entries of this module, with their names turned into ids. */
std::vector<ItemState> loadItems(std::uint16_t serverId,
                                 const com_valk::si::modular_protocol::ResourceModel& model) {
    std::unordered_map<std::string, std::uint16_t> segmentIds;
    for (const auto& segment : model.segments()) {
        segmentIds.emplace(segment.name, segment.id);
    }
    std::unordered_map<std::string, std::uint32_t> itemIds;
    for (const auto& item : model.items()) {
        itemIds.emplace(item.name, item.id);
    }
    // The model holds only entries that name what it defines and fit the bus (addEntry, parse).
    std::vector<ItemState> items;
    for (const auto& entry : model.entries()) {
        if (entry.module != moduleName(serverId)) {
            continue;
        }
        ItemState state;
        std::istringstream path(entry.path);
        for (std::string segment; std::getline(path, segment, '/');) {
            state.ids.push_back(segmentIds.count(segment) ? segmentIds.at(segment) : 0);
        }
        state.itemId = itemIds.count(entry.item) ? itemIds.at(entry.item) : 0;
        state.values.assign(entry.values.begin(), entry.values.end());
        items.push_back(std::move(state));
    }
    return items;
}

/** Whether the bus's 16-bit counts can describe the item's lists. */
bool fitsTheBus(const ItemState& item) {
    return item.ids.size() <= SIM_MAX_LIST_ENTRIES && item.values.size() <= SIM_MAX_LIST_ENTRIES;
}

/** Reads the field (@p tag, @p kind) as @p T; clears @p ok when it is missing. */
template <typename T>
T read(detail::RequestFields& fields, std::uint32_t tag, zin_field_kind kind, bool& ok) {
    const std::optional<std::uint32_t> bits = ok ? fields.find(tag, kind) : std::nullopt;
    ok = bits.has_value();
    return static_cast<T>(bits.value_or(0));
}

/** Makes the item's notification afresh into @p made. */
zin_result buildItem(const ItemState& item, zin_msg_tag*& made) {
    zin_msg_tag* msg = nullptr;
    const zin_result created = zin_msg_create(&msg, EI_ALL_INFORMATION_DATA);
    if (created != ZIN_NO_ERROR) {
        return created;
    }
    zin_msg_reserve(msg, static_cast<std::uint32_t>(4 + item.ids.size() + item.values.size()));
    zin_msg_add_udword(msg, item.itemId, EI_TAG_ITEM_ID);
    zin_msg_add_uword(msg, static_cast<std::uint16_t>(item.ids.size()), EI_TAG_MRI_ID_COUNT);
    zin_msg_add_uword_list(msg, item.ids.data(), static_cast<std::uint32_t>(item.ids.size()),
                           EI_TAG_MRI_ID_BASE);
    zin_msg_add_uword(msg, static_cast<std::uint16_t>(item.values.size()), EI_TAG_VALUE_COUNT);
    zin_msg_add_dword_list(msg, item.values.data(), static_cast<std::uint32_t>(item.values.size()),
                           EI_TAG_VALUE_BASE);
    made = msg;
    return ZIN_NO_ERROR;
}

bool sameItem(const ItemState& a, const ItemState& b) {
    return a.itemId == b.itemId && a.ids == b.ids && a.values == b.values;
}

}  // namespace

ControlModule::ControlModule(std::uint16_t serverId, std::uint16_t serverInstance,
                             const com_valk::si::modular_protocol::ResourceModel& model,
                             std::size_t keptFields)
    : mServerId(serverId), mItems(loadItems(serverId, model)), mKeptFields(keptFields) {
    mRegistration = zin_register_server(&mServer, serverId, serverInstance,
                                        &ControlModule::handleRequest, this);
}

ControlModule::~ControlModule() {
    if (registered()) {
        zin_unregister_server(mServer);  // joins the thread that runs handleRequest
    }
    zin_msg_release(mKept.msg);  // the module's hold; a subscriber may still hold its own
}

zin_result ControlModule::publish(zin_msg_tag* msg) const {
    return zin_publish(mServer, msg);
}

zin_result ControlModule::publishMarker(std::uint32_t command) {
    zin_msg_tag* msg = nullptr;
    const zin_result created = zin_msg_create(&msg, command);
    if (created != ZIN_NO_ERROR) {
        return created;
    }
    zin_msg_add_udword(msg, MARKER, EI_TAG_UPDATE_KIND);
    return publish(msg);
}

zin_result ControlModule::publishEngineState(std::uint8_t state) {
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        mEngineState = state;
    }
    zin_msg_tag* msg = nullptr;
    const zin_result created = zin_msg_create(&msg, EI_ENGINE_STATE_DATA);
    if (created != ZIN_NO_ERROR) {
        return created;
    }
    zin_msg_add_ubyte(msg, state, EI_TAG_ENGINE_STATE);
    return publish(msg);
}

zin_result ControlModule::publishItem(const ItemState& item) {
    if (!fitsTheBus(item)) {
        return SIM_ITEM_TOO_LARGE;
    }
    zin_msg_tag* msg = reuseKept(item);
    if (msg == nullptr) {
        const zin_result built = buildItem(item, msg);
        if (built != ZIN_NO_ERROR) {
            return built;
        }
        keep(item, msg);
    }
    return publish(msg);
}

zin_msg_tag* ControlModule::reuseKept(const ItemState& item) {
    const std::lock_guard<std::mutex> lock(mKeptMutex);
    // Only the module's own hold left: every holder of its last publication has let go (the
    // count is read with acquire, the holders release theirs with release), so nothing reads it
    // while the bus stamps its sender again, and its fields are still the item's.
    if (mKept.msg == nullptr || zin_msg_ref_count(mKept.msg) != 1 || !sameItem(mKept.item, item)) {
        return nullptr;
    }
    zin_msg_retain(mKept.msg);  // the hold that the publication hands to the bus
    return mKept.msg;
}

void ControlModule::keep(const ItemState& item, zin_msg_tag* msg) {
    zin_msg_tag* dropped = nullptr;
    {
        const std::lock_guard<std::mutex> lock(mKeptMutex);
        if (mKept.msg != nullptr && sameItem(mKept.item, item)) {
            return;  // the kept one is the same item, only still in use: keep that one
        }
        dropped = mKept.msg;
        mKept.item = item;
        mKept.msg = msg;
        zin_msg_retain(msg);
    }
    zin_msg_release(dropped);
}

zin_result ControlModule::publishItem(std::size_t index, const std::vector<std::int32_t>& values) {
    if (values.size() > SIM_MAX_LIST_ENTRIES) {
        return SIM_ITEM_TOO_LARGE;  // checked before the table changes: it never holds such an item
    }
    ItemState item;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (index >= mItems.size()) {
            return SIM_UNKNOWN_ITEM;
        }
        mItems[index].values = values;
        item = mItems[index];
    }
    return publishItem(item);
}

zin_result ControlModule::publishInitialUpdate() {
    zin_result first = publishMarker(EI_ALL_INFORMATION_DATA);
    const auto keepFirst = [&first](zin_result result) {
        if (first == ZIN_NO_ERROR) {
            first = result;
        }
    };
    for (const ItemState& item : items()) {
        keepFirst(publishItem(item));
    }
    keepFirst(publishMarker(EI_START_COMMUNICATION_SESSION_REQUEST_READY_DATA));
    return first;
}

void ControlModule::planReplies(const std::vector<ReplyPlan>& plans) {
    const std::lock_guard<std::mutex> lock(mMutex);
    mPlans.insert(mPlans.end(), plans.begin(), plans.end());
}

std::vector<ReceivedRequest> ControlModule::requests() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return std::vector<ReceivedRequest>(mRequests.begin(), mRequests.end());
}

std::vector<ReceivedRequest> ControlModule::takeRequests() {
    const std::lock_guard<std::mutex> lock(mMutex);
    std::vector<ReceivedRequest> taken(std::make_move_iterator(mRequests.begin()),
                                       std::make_move_iterator(mRequests.end()));
    mRequests.clear();
    mRequestFields = 0;
    mRequestsCame = 0;
    return taken;
}

bool ControlModule::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mMutex);
    return mRequestCame.wait_for(lock, timeout, [&] { return mRequestsCame >= count; });
}

void ControlModule::keepRequest(const ReceivedRequest& request) {
    ++mRequestsCame;
    const std::size_t size = 1 + request.fields.size();
    // What is kept stays the latest requests, without a gap: one larger than the whole bound
    // leaves none kept.
    while (!mRequests.empty() && mRequestFields + size > mKeptFields) {
        mRequestFields -= 1 + mRequests.front().fields.size();
        mRequests.pop_front();
    }
    if (size <= mKeptFields) {
        mRequests.push_back(request);
        mRequestFields += size;
    }
}

std::uint8_t ControlModule::engineState() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mEngineState;
}

std::vector<ItemState> ControlModule::items() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mItems;
}

bool ControlModule::configuring() const {
    const std::lock_guard<std::mutex> lock(mMutex);
    return mConfiguring;
}

zin_result ControlModule::handleRequest(void* user, const zin_msg_tag* request,
                                        zin_msg_tag* /*reply*/) {
    return static_cast<ControlModule*>(user)->handle(request);
}

zin_result ControlModule::handle(const zin_msg_tag* request) {
    ReceivedRequest received;
    zin_msg_get_command(request, &received.code);
    const std::uint32_t count = zin_msg_field_count(request);
    received.fields.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        zin_msg_field_at(request, i, &received.fields[i]);
    }
    ReplyPlan plan;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        keepRequest(received);
        if (!mPlans.empty()) {
            plan = mPlans.front();
            mPlans.pop_front();
        }
    }
    mRequestCame.notify_all();

    // A refusal that the test planned leaves the module as it was, as a real refusal would.
    const bool refused = plan.result.has_value() && *plan.result != ZIN_NO_ERROR;
    const zin_result result = refused ? *plan.result : apply(received);
    if (plan.delay.count() > 0) {
        std::this_thread::sleep_for(plan.delay);  // a slow module, as the test asked for
    }
    if (!plan.answer) {
        return ZIN_REPLY_NONE;
    }
    return plan.result.value_or(result);
}

zin_result ControlModule::apply(const ReceivedRequest& request) {
    detail::RequestFields fields(request.fields);
    const std::uint32_t code = request.code;
    zin_result result = ZIN_NO_ERROR;
    switch (code) {
        case EI_START_CONFIGURATION:
        case EI_STOP_CONFIGURATION: {
            const std::lock_guard<std::mutex> lock(mMutex);
            mConfiguring = code == EI_START_CONFIGURATION;
            break;
        }
        case EI_SET_ENGINE_STATE: {
            bool ok = true;
            const auto state = read<std::uint8_t>(fields, EI_TAG_ENGINE_STATE, ZIN_KIND_UBYTE, ok);
            if (!ok) {
                result = SIM_MALFORMED;
            } else {
                publishEngineState(state);  // the host hears its own write come back
            }
            break;
        }
        case EI_SET_INFORMATION_ITEM:
            result = setItem(fields);
            break;
        default:
            result = SIM_UNKNOWN_REQUEST;
            break;
    }
    return result;
}

zin_result ControlModule::setItem(detail::RequestFields& fields) {
    bool ok = true;
    ItemState wanted;
    wanted.itemId = read<std::uint32_t>(fields, EI_TAG_ITEM_ID, ZIN_KIND_UDWORD, ok);
    const auto idCount = read<std::uint16_t>(fields, EI_TAG_MRI_ID_COUNT, ZIN_KIND_UWORD, ok);
    wanted.ids.reserve(idCount);  // sized once from the announced counts: the lists never grow
    for (std::uint32_t i = 0; ok && i < idCount; ++i) {
        wanted.ids.push_back(
            read<std::uint16_t>(fields, EI_TAG_MRI_ID_BASE + i, ZIN_KIND_UWORD, ok));
    }
    const auto valueCount = read<std::uint16_t>(fields, EI_TAG_VALUE_COUNT, ZIN_KIND_UWORD, ok);
    wanted.values.reserve(valueCount);
    for (std::uint32_t i = 0; ok && i < valueCount; ++i) {
        wanted.values.push_back(
            read<std::int32_t>(fields, EI_TAG_VALUE_BASE + i, ZIN_KIND_DWORD, ok));
    }
    if (!ok) {
        return SIM_MALFORMED;
    }
    ItemState changed;
    {
        const std::lock_guard<std::mutex> lock(mMutex);
        const auto found = std::find_if(mItems.begin(), mItems.end(), [&](const ItemState& item) {
            return item.itemId == wanted.itemId && item.ids == wanted.ids;
        });
        if (found == mItems.end()) {
            return SIM_UNKNOWN_ITEM;
        }
        found->values = std::move(wanted.values);  // wanted is done with
        changed = *found;
    }
    publishItem(changed);
    return ZIN_NO_ERROR;
}

}  // namespace ei::sim
