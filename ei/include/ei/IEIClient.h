/**
 * @file
 * @brief IEIClient: what a host programs against to follow and steer one control module.
 */
#ifndef EI_IEICLIENT_H
#define EI_IEICLIENT_H

#include <iosfwd>
#include <string>
#include <vector>

namespace com_valk::si::modular_protocol {
class Mri;
}
namespace com_valk::si::EngineInformation {
class EngineInformationItem;
}

namespace com_valk::si::ruv {

/**
 * @brief The engine-information client of one control module.
 *
 * Events: the attached observers hear them on the bus's delivery thread of the client, one event
 * at a time, in the order they reached the client, each observer in the order of attaching. The
 * client's monitor is released while they are called, so they may attach, detach or send
 * requests from inside their callbacks.
 *
 * Operations: each runs on the caller's thread, may be called from any thread (the observers'
 * callbacks included) and holds the client's monitor while it runs; none calls an observer.
 *
 * The request contract, which every request below follows: requests (startConfiguration(),
 * stopConfiguration(), setEngineState(), setInformationItem()) are synchronous: each holds the
 * client's monitor across its send and blocks until the module has answered, at most the bus's send
 * time-out (5 s unless zin_set_send_timeout() sets another). Meanwhile the client's events wait,
 * since calling the observers needs the monitor, and so do its other operations on other threads;
 * the events then arrive in order. A request never reports a failure to the caller: a failed send
 * (no module, no reply in time, a lost connection) or the module's refusal is written to the trace
 * as a level-1 line.
 *
 * No exception of the client's own leaves a call; std::bad_alloc when memory runs out (the
 * constructor, attaching, setInformationItem() and toString() allocate), and the exceptions of
 * the platform classes it uses (the translator, which passes on its probe's, and a fatal-report
 * handler that throws), pass through. An exception that an observer throws
 * leaves towards the bus: the later observers of that event do not hear it, and the bus writes a
 * trace line and delivers the next event.
 *
 * The host must not destroy a client while another thread uses it, as for any C++ object, nor
 * from inside one of its callbacks.
 */
struct IEIClient {
    /**
     * @brief Hears the information items of the module.
     *
     * Called on the bus's delivery thread of the client, with the client's monitor released. The
     * item and the values live only for the call: copy what you keep.
     */
    struct IEngineInformationObserver {
        /**
         * @brief The module published the values @p values of the item @p item.
         *
         * Runs on the client's delivery thread with the client's monitor released. It may attach,
         * detach and send requests; a request blocks this thread, and with it the client's next
         * events, for up to the send time-out. It must not destroy the client. Every observer
         * of the event is handed the same two objects in turn, so a change made here is what
         * the later ones see.
         */
        virtual void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                                       std::vector<int>& values) = 0;
        virtual ~IEngineInformationObserver() = default;
    };

    /**
     * @brief Hears the module's engine state and the loss of the bus connection.
     *
     * Called as IEngineInformationObserver is: on the bus's delivery thread of the client, with
     * the client's monitor released.
     */
    struct IEngineStateObserver {
        /**
         * @brief A new engine state @p state (never the state 9).
         *
         * Runs on the client's delivery thread with the client's monitor released, under the
         * rules of IEngineInformationObserver::onInformationItem().
         */
        virtual void onEngineState(unsigned char state) = 0;
        /**
         * @brief The bus reported the connection lost; requests are still sent afterwards.
         *
         * Runs as onEngineState() does. Across processes the bus reconnects by itself, and the
         * client hears on once it has.
         */
        virtual void onDisconnected() = 0;
        virtual ~IEngineStateObserver() = default;
    };

    virtual ~IEIClient() {}

    /**
     * @brief Asks the module to open a configuration phase: a request, under the request
     * contract of IEIClient.
     */
    virtual void startConfiguration() = 0;
    /**
     * @brief Asks the module to close the configuration phase: a request, under the request
     * contract of IEIClient.
     */
    virtual void stopConfiguration() = 0;
    /**
     * @brief Asks the module to give item (@p mri, @p itemName) the values @p values.
     *
     * A request, under the request contract of IEIClient. The translator turns @p mri and @p
     * itemName into the bus's ids (a name that the model lacks becomes item 0). Without a resource
     * model loaded when the client was made it sends nothing and writes no line; more than 65535
     * ids below the module's root, or more than 65535 values, are refused with a trace line, and
     * nothing is sent.
     */
    virtual void setInformationItem(const com_valk::si::modular_protocol::Mri& mri,
                                    const std::string& itemName,
                                    const std::vector<int>& values) = 0;
    /** @brief As the list form, with the single value @p value: a request as that one. */
    virtual void setInformationItem(const com_valk::si::modular_protocol::Mri& mri,
                                    const std::string& itemName, int value) = 0;
    /**
     * @brief Appends @p observer to the information observers; attaching twice means hearing
     * twice. It first hears the next event.
     *
     * Holds the client's monitor only to change the list, but waits for it while a request of
     * the client runs on another thread (up to the send time-out).
     */
    virtual void attachInformationObserver(IEngineInformationObserver& observer) = 0;
    /**
     * @brief Removes every entry of @p observer; absent observers are no error. A fan-out that
     * already copied the list still calls it: keep it alive until that has returned.
     *
     * Waits for the client's monitor as attachInformationObserver() does.
     */
    virtual void detachInformationObserver(IEngineInformationObserver& observer) = 0;
    /**
     * @brief Asks the module for the engine state @p state: a request, under the request
     * contract of IEIClient.
     */
    virtual void setEngineState(unsigned char state) = 0;
    /** @brief Appends @p observer to the state observers (see attachInformationObserver). */
    virtual void attachStateObserver(IEngineStateObserver& observer) = 0;
    /** @brief Removes every entry of @p observer (see detachInformationObserver). */
    virtual void detachStateObserver(IEngineStateObserver& observer) = 0;
    /**
     * @brief Writes "[nof observers=N]", N the number of information observers, to @p out.
     *
     * Holds the client's monitor to count them, waiting for it as attachInformationObserver()
     * does.
     */
    virtual void toString(std::ostream& out) const = 0;
};

}  // namespace com_valk::si::ruv

#endif
