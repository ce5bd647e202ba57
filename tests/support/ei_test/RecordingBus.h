/**
 * @file
 * @brief A recording bus: the bus's client functions as a scriptable journal, for unit tests.
 *
 * While a RecordingBus exists, the process's zin_register_client ... zin_send_msg calls land in
 * it (the message functions stay the real ones). It journals every call with its arguments,
 * answers with results the test programs, writes the handles the test chooses, keeps each
 * request's code and fields, and lets the test call the registered callbacks with the user
 * argument that zin_run_client() received, as the bus's delivery thread would.
 *
 * A misuse of the recording bus itself (two at a time, a delivery to a client that is not
 * started) is reported through setMisuseReport()'s hook, so that the recording bus also serves
 * programs without GoogleTest (the fuzz targets, the benchmarks).
 */
#ifndef EI_TEST_RECORDING_BUS_H
#define EI_TEST_RECORDING_BUS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "zin/zin_bus.h"
#include "zin/zin_msg_ext.h"

namespace ei::test {

enum class BusOp { Register, Unregister, Subscribe, Unsubscribe, Run, Stop, Send };

const char* toString(BusOp op);

/** One journalled call. Only the members that the operation has are set. */
struct BusCall {
    BusOp op = BusOp::Register;
    zin_handle handle = 0;        ///< the handle passed, or written by Register
    std::uint16_t clientId = 0;   ///< Register
    bool replyCallback = false;   ///< Register: a reply callback was given
    bool notifyCallback = false;  ///< Register: a notification callback was given
    std::uint32_t command = 0;    ///< Subscribe, Unsubscribe; Send: the request's code
    std::uint16_t serverId = 0;   ///< Subscribe, Unsubscribe, Send
    std::uint16_t serverInstance = 0;
    void* user = nullptr;              ///< Run
    std::uint32_t flags = 0;           ///< Run
    std::vector<zin_field> fields;     ///< Send: the request's fields in the order added
    zin_result result = ZIN_NO_ERROR;  ///< what the call returned

    /** @brief A readable form, e.g. "subscribe(h=2, cmd=0x40000078, server=300/0)". */
    std::string describe() const;
};

std::ostream& operator<<(std::ostream& out, const BusCall& call);

/** Helpers to write expected journals compactly. */
BusCall registerCall(std::uint16_t clientId, bool replyCallback, bool notifyCallback);
BusCall subscribeCall(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                      std::uint16_t serverInstance);
BusCall unsubscribeCall(zin_handle handle, std::uint32_t command, std::uint16_t serverId,
                        std::uint16_t serverInstance);
BusCall runCall(zin_handle handle, void* user);
BusCall stopCall(zin_handle handle);
BusCall unregisterCall(zin_handle handle);

/** @brief The journal as readable lines, for comparisons with a clear failure text. */
std::vector<std::string> describe(const std::vector<BusCall>& calls);

/** Hears a misuse of the recording bus; @p what says which. The call that misused it goes on. */
using MisuseReport = void (*)(const std::string& what);

/**
 * @brief Installs @p report (null: the default, which writes the report to stderr and aborts) and
 * returns the one it replaces. A GoogleTest program that links ei::recording_bus_gtest reports
 * through ADD_FAILURE() from its start on.
 */
MisuseReport setMisuseReport(MisuseReport report);

class RecordingBus {
public:
    /** Runs inside a journalled call, after it is recorded and before it returns. */
    using Hook = std::function<void(const BusCall&)>;

    RecordingBus();
    ~RecordingBus();
    RecordingBus(const RecordingBus&) = delete;
    RecordingBus& operator=(const RecordingBus&) = delete;

    /** @brief The bus that the zin_* functions use now, or null. */
    static RecordingBus* current();

    /** @name Programming
     * @{ */
    /** @brief Handles that the next registrations write, in order (then 1000, 1001, ...). */
    void setNextHandles(std::vector<zin_handle> handles);
    /** @brief The result of the journal's entry number @p index (0 = the first call). */
    void failCall(std::size_t index, zin_result result);
    /** @brief The result of every call of @p op from now on (unless failCall says otherwise). */
    void setResult(BusOp op, zin_result result);
    /** @brief The result code that the replies of successful sends carry. */
    void setReplyResult(zin_result result);
    /** @brief Runs @p hook inside every call of @p op (null: none). */
    void setHook(BusOp op, Hook hook);
    /** @} */

    /** @name Inspection
     * @{ */
    std::vector<BusCall> calls() const;
    std::vector<BusCall> calls(BusOp op) const;
    void clearCalls();
    /**
     * @brief Holders of the last reply or failed-send decoy that the bus wrote, besides the bus:
     * 1 when the client still holds it, 0 when it released it once.
     */
    std::uint32_t lastReplyHoldersBesidesBus() const;
    /** @} */

    /** @name Acting as the delivery thread
     * @{ */
    /** @brief Calls the notification callback of the started client @p clientId with @p msg. */
    void deliverNotification(std::uint16_t clientId, zin_msg_tag* msg);
    /** @brief Calls the reply callback of the started client @p clientId with @p msg. */
    void deliverReply(std::uint16_t clientId, zin_msg_tag* msg);
    /** @brief The user argument that zin_run_client() gave for @p clientId (null if none). */
    void* userOf(std::uint16_t clientId) const;

    struct Callbacks {
        zin_callback reply = nullptr;
        zin_callback notify = nullptr;
    };
    /** @brief The callbacks registered for @p clientId, started or not (null if none). */
    Callbacks callbacksOf(std::uint16_t clientId) const;
    /** @} */

    /** The C functions' way in; tests call the zin_* functions instead. */
    zin_result record(BusCall call, zin_handle* handleOut, zin_callback reply, zin_callback notify,
                      zin_msg_tag** replyOut);

private:
    struct Client {
        std::uint16_t clientId = 0;
        zin_callback reply = nullptr;
        zin_callback notify = nullptr;
        void* user = nullptr;
        bool running = false;
    };

    const Client* findStarted(std::uint16_t clientId) const;
    void keepReply(zin_msg_tag* reply);

    mutable std::mutex mMutex;
    std::vector<BusCall> mCalls;
    std::deque<zin_handle> mNextHandles;
    zin_handle mFallbackHandle = 1000;
    std::map<std::size_t, zin_result> mFailures;
    std::map<BusOp, zin_result> mResults;
    std::map<BusOp, Hook> mHooks;
    std::map<zin_handle, Client> mClients;
    zin_result mReplyResult = ZIN_NO_ERROR;
    std::vector<zin_msg_tag*> mReplies;  // one hold of each reply, released at destruction
};

}  // namespace ei::test

#endif
