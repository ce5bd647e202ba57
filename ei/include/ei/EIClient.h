/**
 * @file
 * @brief EIClient: the engine-information client of one control module on the message bus.
 */
#ifndef EI_EICLIENT_H
#define EI_EICLIENT_H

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
 * bus's delivery thread decodes notifications and calls the attached observers. The destructor
 * stops delivery before it releases anything, so no observer is called once it has begun; it
 * tells no observer.
 *
 * Threads: requests and observer operations may be called from any thread, observers' callbacks
 * included. Requests of one client never overlap: each holds the client's monitor across its
 * synchronous send, and the client's events wait for it as well (calling the observers needs the
 * monitor), at most the bus's send time-out.
 *
 * Destruction: the host must not destroy a client while another thread uses it (a request, an
 * attach or a detach), as for any C++ object; the destructor takes no lock. Nor may a client be
 * destroyed from one of its own observers' callbacks: the destructor cannot wait for the callback
 * that it runs in, and the bus ends the process there with a fatal report.
 *
 * A client can be neither copied nor assigned; delete it through IEIClient or IObject freely.
 */
class EI_CLIENT_API EIClient : public virtual valk::lang::Object, public IEIClient {
public:
    using Mri = com_valk::si::modular_protocol::Mri;
    using EngineInformationItem = com_valk::si::EngineInformation::EngineInformationItem;
    using ResourceModelZINTranslator = com_valk::si::modular_protocol::ResourceModelZINTranslator;

    /**
     * @brief Joins the bus for the module at (@p serverId, @p serverInstance): instance first.
     *
     * With contract checks on, a failing bus call ends in Assertion::fatal(); with them off the
     * constructor always returns.
     */
    EIClient(unsigned short serverInstance, unsigned short serverId);

    /**
     * @brief Leaves the bus: stops delivery, cancels the subscriptions, unregisters.
     *
     * No other thread may be using the client, and it must not run inside one of the client's
     * callbacks (the bus ends the process then).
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

    /** @brief "[nof observers=N]" with N in decimal. */
    std::string toString() const override;

    /** @brief "LOR" for server id 300, "WEF" for 400, else "NO DESCRIPTION STRING AVAILABLE". */
    std::string getControlModuleClientString() const;

    /** @brief The translator obtained at construction (null when none was loaded then). */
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
};

}  // namespace com_valk::si::ruv

#endif
