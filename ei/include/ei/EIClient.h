/**
 * @file
 * @brief EIClient: the engine-information client of one control module on the message bus.
 */
#ifndef EI_EICLIENT_H
#define EI_EICLIENT_H

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ei/EIExport.h"
#include "ei/IEIClient.h"
#include "valk/lang/Object.h"

struct zin_msg_tag;

namespace com_valk::si::modular_protocol {
class ResourceModelZINTranslator;
}

namespace com_valk::si::ruv {

/**
 * @brief Follows and steers the control module at (server id, server instance).
 *
 * The constructor joins the bus: it registers a sending client (client id serverId + 2) and a
 * receiving client (serverId + 1), subscribes the receiving one to the module's information items
 * and engine states and to the bus's disconnect notification, and starts it. From then on the
 * bus's delivery thread of the receiving client decodes notifications and calls the attached
 * observers. The destructor stops delivery before it releases anything, so no observer is called
 * once it has begun; it tells no observer.
 *
 * Threads, events and requests: as IEIClient states them (its request contract). Requests of one
 * client never overlap. One client per module and process: the client ids are the module's.
 *
 * The translator is the one loaded when the client is made: without it the client hears no
 * information items and sends none (engine states and the disconnect still reach the observers).
 *
 * Destruction: the host must not destroy a client while another thread uses it (a request, an
 * attach or a detach), as for any C++ object; the destructor takes no lock. Nor may a client be
 * destroyed from one of its own observers' callbacks: the destructor cannot wait for the callback
 * that it runs in, and the bus ends the process there with a fatal report (`zin_stop_client of
 * client 301 from its own callback: ...`). To drop a client in answer to an event, let another
 * thread destroy it.
 *
 * A client can be neither copied nor assigned; delete it through IEIClient or IObject freely.
 */
class EI_CLIENT_API EIClient : public virtual valk::lang::Object, public IEIClient {
public:
    /** @brief The resource identifier of the modular protocol. */
    using Mri = com_valk::si::modular_protocol::Mri;
    /** @brief An information item as the observers hear it. */
    using EngineInformationItem = com_valk::si::EngineInformation::EngineInformationItem;
    /** @brief The process's translator between names and bus ids. */
    using ResourceModelZINTranslator = com_valk::si::modular_protocol::ResourceModelZINTranslator;

    /**
     * @brief Joins the bus for the module at (@p serverId, @p serverInstance): instance first.
     *
     * Runs on the caller's thread: registers the two clients, makes the three subscriptions and
     * starts the receiving client, whose delivery thread may call the observers from then on.
     * It takes the translator that is loaded now, and holds no lock. On the in-process bus it
     * waits for nothing; across processes it waits as the bus's registrations and
     * subscriptions do (the connection, and the servers' confirmations).
     *
     * With contract checks on, a failing bus call ends in Assertion::fatal(); with them off the
     * constructor always returns. A second client of the same module in one process fails so,
     * after the bus's trace line that the client id is in use. An exception that leaves the
     * constructor (std::bad_alloc, or a fatal-report handler that throws) leaves the bus as it
     * found it.
     */
    EIClient(unsigned short serverInstance, unsigned short serverId);

    /**
     * @brief Leaves the bus: stops the receiving client's delivery, cancels its three
     * subscriptions and unregisters both clients.
     *
     * Runs on the caller's thread and takes no lock. It returns only when no callback of the
     * client runs or will start: it waits for an observer's callback that is running, however
     * long that takes. No other thread may be using the client, and it must not run inside one
     * of the client's callbacks (the bus ends the process then, with a fatal report).
     */
    ~EIClient() override;

    EIClient(const EIClient&) = delete;
    EIClient& operator=(const EIClient&) = delete;

    void startConfiguration() override;
    void stopConfiguration() override;
    void setInformationItem(const Mri& mri, const std::string& itemName,
                            const std::vector<int>& values) override;
    void setInformationItem(const Mri& mri, const std::string& itemName, int value) override;
    void attachInformationObserver(IEngineInformationObserver& observer) override;
    void detachInformationObserver(IEngineInformationObserver& observer) override;
    void setEngineState(unsigned char state) override;
    void attachStateObserver(IEngineStateObserver& observer) override;
    void detachStateObserver(IEngineStateObserver& observer) override;
    void toString(std::ostream& out) const override;

    /** @brief "[nof observers=N]" with N in decimal; holds the monitor as toString(out). */
    std::string toString() const override;

    /**
     * @brief "LOR" for server id 300, "WEF" for 400, else "NO DESCRIPTION STRING AVAILABLE".
     * Takes no lock.
     */
    std::string getControlModuleClientString() const;

    /**
     * @brief The translator obtained at construction (null when none was loaded then). Takes no
     * lock.
     */
    const ResourceModelZINTranslator* getTranslator();

protected:
    /** @brief The class invariant: the monitor base's. */
    void invariant() const override;

private:
    /** Bus callback for notifications of the receiving client; @p user is the client. */
    static void notifyHandler(zin_msg_tag* msg, void* user);
    /** Bus callback for replies delivered to the receiving client; @p user is the client. */
    static void replyHandler(zin_msg_tag* msg, void* user);

    /** A marker notification: the bus's disconnect, or a module's initial-update markers. */
    void handleMarker(zin_msg_tag* msg);
    /** An engine-state notification. */
    void handleEngineState(zin_msg_tag* msg);
    /** An information-item notification: decoded and translated when there is a translator. */
    void handleInformationItem(zin_msg_tag* msg);

    /**
     * The body of startConfiguration() and stopConfiguration(): sends the request @p code; its
     * trace lines name @p name and carry @p function.
     */
    void sendConfigurationRequest(std::uint32_t code, const char* function, const char* name);

    void notifyEngineState(unsigned char state);
    void notifyDisconnected();
    void notifyInformationItem(EngineInformationItem& item, std::vector<int>& values);

    std::vector<IEngineInformationObserver*> mInformationObservers;
    std::vector<IEngineStateObserver*> mStateObservers;
    const ResourceModelZINTranslator* mTranslator;
    unsigned short mServerId;
    unsigned short mServerInstance;
    std::uint32_t mClientHandle;
    std::uint32_t mClientHandle_Send;
    // The requests that threads are inside now: the destructor ends the process with a fatal
    // report while any is, instead of freeing what they still use.
    std::atomic<std::uint32_t> mInFlight{0};
};

}  // namespace com_valk::si::ruv

#endif
