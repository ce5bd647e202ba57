/**
 * @file
 * @brief ControlModule: a simulated control module on the process's bus.
 *
 * Start one in a host's tests, or beside a host in a demo, and the host's EIClient meets it as it
 * would meet the controller's module: it answers the four engine-information requests, keeps the
 * engine state and a table of information items, and publishes every change as the matching
 * notification, so a host sees its own writes come back.
 *
 *     ControlModule lor(LOR_SERVER_ID, 0, model);  // serves (300, 0) from the model's LOR entries
 *     lor.publishInitialUpdate();                  // marker, every item, ready marker
 *     lor.publishEngineState(3);
 *
 * The item table comes from the model's `entry` lines, with ids from the same model that the
 * translator loads, so an identifier decoded by a client and sent back names the same item.
 * Tests program the next replies (a result code, a delay, no answer at all) and read back the
 * requests in the order they came. The module keeps only the latest of them, within a bound of
 * fields that its constructor takes (a request without fields counts as one): a module that
 * serves other processes for days (ei-sim) keeps none, since any peer may send it large requests.
 *
 * The bus counts an item's ids and values in 16 bits, so the module neither holds nor publishes an
 * item with more than 65535 of either: the publishing calls answer SIM_ITEM_TOO_LARGE and change
 * nothing (a model's entries are within the bound already). Each publishing call returns
 * ZIN_NO_ERROR once the bus has taken the notification, or why nothing was published.
 */
#ifndef EI_SIM_CONTROL_MODULE_H
#define EI_SIM_CONTROL_MODULE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "resource_model/ResourceModel.h"
#include "zin/zin_msg_ext.h"
#include "zin/zin_server.h"

namespace ei::sim {

namespace detail {
class RequestFields;
}

/** One request as the module received it. */
struct ReceivedRequest {
    std::uint32_t code = 0;         ///< the request code (EI_START_CONFIGURATION, ...)
    std::vector<zin_field> fields;  ///< in the order the sender added them
};

/** How the module answers one request. */
struct ReplyPlan {
    /**
     * The result that the reply carries; none: the module's own result. A non-zero result
     * refuses the request: the module records it and changes nothing.
     */
    std::optional<zin_result> result;
    /** How long the module takes before it answers (on its own thread). */
    std::chrono::milliseconds delay{0};
    /** false: no reply at all, the sender runs into the bus's time-out. */
    bool answer = true;
};

/** One information item of the module's table. */
struct ItemState {
    std::vector<std::uint16_t> ids;    ///< the identifier's ids, without the module's own root id
    std::uint32_t itemId = 0;          ///< the item name's id
    std::vector<std::int32_t> values;  ///< the values that the module publishes
};

/** Reply results of the module's own making. */
constexpr zin_result SIM_UNKNOWN_ITEM = 0x51;  ///< setInformationItem of an item not in the table
constexpr zin_result SIM_UNKNOWN_REQUEST = 0x52;  ///< a request code that the module does not know
constexpr zin_result SIM_MALFORMED = 0x53;        ///< a request whose fields do not add up

/** Results of the publishing calls besides the bus's own (SIM_UNKNOWN_ITEM: no such index). */
constexpr zin_result SIM_ITEM_TOO_LARGE = 0x54;  ///< more than 65535 ids or values: not held
/** The most ids and the most values of one item: the bus's 16-bit counts. */
constexpr std::size_t SIM_MAX_LIST_ENTRIES = 65535;
/**
 * How many fields a module keeps of the requests it received, by default (about 12 MB): far more
 * than a test reads back, far less than a peer could send.
 */
constexpr std::size_t SIM_KEPT_REQUEST_FIELDS = std::size_t(1) << 20;

/**
 * @brief One simulated control module: a bus server at (server id, server instance).
 *
 * Threads: the module answers requests on its server's thread, one at a time; a planned delay
 * sleeps there, so the module's next requests wait meanwhile. Every other operation may be called
 * from any thread, an observer's callback included, and runs on the caller's: each holds the
 * module's own lock only to read or change its state, never while it publishes or waits, and the
 * publishing calls never wait for a subscriber (see zin_publish()).
 */
class ControlModule {
public:
    /**
     * @brief Registers the module as the server (@p serverId, @p serverInstance) and loads its
     * items: the model's entries of the module that EI_MODULES names for @p serverId. Waits as
     * zin_register_server() does; registered() tells whether the bus took it.
     *
     * Of the requests received, the module keeps the latest within @p keptFields fields in all
     * (a request without fields counts as one), and forgets the oldest first; 0 keeps none.
     */
    ControlModule(std::uint16_t serverId, std::uint16_t serverInstance,
                  const com_valk::si::modular_protocol::ResourceModel& model,
                  std::size_t keptFields = SIM_KEPT_REQUEST_FIELDS);
    /**
     * @brief Unregisters; requests still waiting are answered "no such server" by the bus. Waits
     * until a request in hand has been answered, its planned delay included.
     */
    ~ControlModule();
    ControlModule(const ControlModule&) = delete;
    ControlModule& operator=(const ControlModule&) = delete;

    /** @brief Whether the bus accepted the registration. */
    bool registered() const { return mRegistration == ZIN_NO_ERROR; }
    /**
     * @brief The bus's answer to the registration: ZIN_NO_ERROR, or why the module is not on the
     * bus (ZIN_E_CLIENT_ID_IN_USE for an address already served in this process; through NATS
     * also ZIN_E_NOT_AVAILABLE, ZIN_E_NOT_AUTHORIZED, ZIN_E_BAD_SETTINGS).
     */
    zin_result registration() const { return mRegistration; }
    /** @brief The server id that the module serves. */
    std::uint16_t serverId() const { return mServerId; }

    /** @name Publishing
     * @{ */
    /**
     * The EI_ALL_INFORMATION_DATA marker, every item in table order, then the ready marker; the
     * first failure's result, but each of the others is still published.
     */
    zin_result publishInitialUpdate();
    /** @brief Keeps @p state as the module's engine state and publishes it. */
    zin_result publishEngineState(std::uint8_t state);
    /**
     * @brief Sets the values of the table's item @p index and publishes it: SIM_UNKNOWN_ITEM
     * for an index not in the table, SIM_ITEM_TOO_LARGE for more than 65535 values, and the
     * item is left as it was.
     */
    zin_result publishItem(std::size_t index, const std::vector<std::int32_t>& values);
    /** @brief Publishes an item that need not be in the table (SIM_ITEM_TOO_LARGE, see above). */
    zin_result publishItem(const ItemState& item);
    /** @brief A marker notification with @p command. */
    zin_result publishMarker(std::uint32_t command);
    /** @} */

    /** @name Programming and reading back
     * @{ */
    /** @brief The plans for the next requests, one each, in order; afterwards the defaults. */
    void planReplies(const std::vector<ReplyPlan>& plans);
    /** @brief A copy of the requests kept (the latest, see the constructor), in the order they
     * came. */
    std::vector<ReceivedRequest> requests() const;
    /** @brief The requests kept, forgotten by the module, and its count of them started anew. */
    std::vector<ReceivedRequest> takeRequests();
    /**
     * @brief Waits until @p count requests have come since the module was made or they were
     * last taken, kept or not, at most @p timeout, on the caller's thread; false when the time
     * ran out.
     */
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    /** @brief The engine state that the module keeps (0 until one is set or published). */
    std::uint8_t engineState() const;
    /** @brief A copy of the item table, in table order. */
    std::vector<ItemState> items() const;
    /** @brief Whether a configuration phase is open (startConfiguration, not yet stopped). */
    bool configuring() const;
    /** @} */

private:
    static zin_result handleRequest(void* user, const zin_msg_tag* request, zin_msg_tag* reply);
    zin_result handle(const zin_msg_tag* request);
    /** Carries out a request that is not refused, from its recorded fields: one decode. */
    zin_result apply(const ReceivedRequest& request);
    zin_result setItem(detail::RequestFields& fields);
    /** Counts @p request, and keeps it within the bound; under mMutex. */
    void keepRequest(const ReceivedRequest& request);
    zin_result publish(zin_msg_tag* msg) const;
    /** A hold on the kept message for @p item, to publish; null when it must be built. */
    zin_msg_tag* reuseKept(const ItemState& item);
    /** Keeps @p msg (a hold of the module's) as the message of @p item. */
    void keep(const ItemState& item, zin_msg_tag* msg);

    std::uint16_t mServerId;
    zin_server_handle mServer = 0;
    zin_result mRegistration = ZIN_E_BAD_STATE;

    mutable std::mutex mMutex;
    mutable std::condition_variable mRequestCame;
    std::vector<ItemState> mItems;
    std::uint8_t mEngineState = 0;
    bool mConfiguring = false;
    std::deque<ReplyPlan> mPlans;
    const std::size_t mKeptFields;
    std::deque<ReceivedRequest> mRequests;
    std::size_t mRequestFields = 0;  ///< the fields of mRequests, each request counted as one more
    std::size_t mRequestsCame = 0;   ///< since the module was made or they were last taken

    /**
     * The message of the item published last, with a hold of the module's: while the item stays
     * as it was and no one else holds the message, publishing the item again publishes it again
     * instead of building the same message anew.
     */
    struct KeptItem {
        ItemState item;
        zin_msg_tag* msg = nullptr;
    };
    std::mutex mKeptMutex;  // guards mKept alone; never held while publishing
    KeptItem mKept;
};

}  // namespace ei::sim

#endif
