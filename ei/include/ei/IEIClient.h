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
 * Events arrive at attached observers on the bus's delivery thread. Requests run synchronously on
 * the caller's thread and never report failures to the caller: a failed send or a refusing reply
 * is written to the trace. No exception of the client's own leaves a call; std::bad_alloc when
 * memory runs out, and the exceptions of the platform classes it uses, pass through. Observers are
 * called with the client's lock released, so they may attach, detach or send requests from inside
 * their callbacks; an exception that an observer throws leaves towards the bus.
 *
 * The host must not destroy a client while another thread uses it, as for any C++ object, nor
 * from inside one of its callbacks.
 */
struct IEIClient {
    /**
     * @brief Hears the information items of the module.
     *
     * Called on the bus's delivery thread. The item and the values live only for the call: copy
     * what you keep.
     */
    struct IEngineInformationObserver {
        virtual void onInformationItem(com_valk::si::EngineInformation::EngineInformationItem& item,
                                       std::vector<int>& values) = 0;
        virtual ~IEngineInformationObserver() = default;
    };

    /** @brief Hears the module's engine state and the loss of the bus connection. */
    struct IEngineStateObserver {
        /** @brief A new engine state (never the state 9). */
        virtual void onEngineState(unsigned char state) = 0;
        /** @brief The bus reported the connection lost; requests are still sent afterwards. */
        virtual void onDisconnected() = 0;
        virtual ~IEngineStateObserver() = default;
    };

    virtual ~IEIClient() {}

    /** @brief Asks the module to open a configuration phase. */
    virtual void startConfiguration() = 0;
    /** @brief Asks the module to close the configuration phase. */
    virtual void stopConfiguration() = 0;
    /** @brief Asks the module to give item (@p mri, @p itemName) the values @p values. */
    virtual void setInformationItem(const com_valk::si::modular_protocol::Mri& mri,
                                    const std::string& itemName,
                                    const std::vector<int>& values) = 0;
    /** @brief As the list form, with the single value @p value. */
    virtual void setInformationItem(const com_valk::si::modular_protocol::Mri& mri,
                                    const std::string& itemName, int value) = 0;
    /**
     * @brief Appends @p observer to the information observers; attaching twice means hearing
     * twice. It first hears the next event.
     */
    virtual void attachInformationObserver(IEngineInformationObserver& observer) = 0;
    /**
     * @brief Removes every entry of @p observer; absent observers are no error. A fan-out that
     * already copied the list still calls it: keep it alive until that has returned.
     */
    virtual void detachInformationObserver(IEngineInformationObserver& observer) = 0;
    /** @brief Asks the module for the engine state @p state. */
    virtual void setEngineState(unsigned char state) = 0;
    /** @brief Appends @p observer to the state observers (see attachInformationObserver). */
    virtual void attachStateObserver(IEngineStateObserver& observer) = 0;
    /** @brief Removes every entry of @p observer (see detachInformationObserver). */
    virtual void detachStateObserver(IEngineStateObserver& observer) = 0;
    /** @brief Writes "[nof observers=N]", N the number of information observers. */
    virtual void toString(std::ostream& out) const = 0;
};

}  // namespace com_valk::si::ruv

#endif
