/**
 * @file
 * @brief One message of the bus in words, as every program prints it: `ei-bus monitor`, its
 * captures' listing and `ei-demo --monitor` write the same line for the same message.
 *
 *     notification 300.0 EI_ALL_INFORMATION_DATA item=0x5 path=[10,11] values=[20,21]
 *     request 302 -> 300.0 EI_SET_ENGINE_STATE state=4
 *     reply 300.0 -> 302 EI_SET_ENGINE_STATE result=0x0
 */
#ifndef EI_PROGRAMS_MESSAGE_WORDS_H
#define EI_PROGRAMS_MESSAGE_WORDS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "resource_model/ResourceModel.h"
#include "zin/zin_msg_ext.h"

namespace ei::programs {

/** A field's value as its kind reads it: a dword's 32 bits are two's complement. */
std::int64_t fieldValue(const zin_field& field);

/** The protocol's fields by name: what a host reads of an engine-information message. */
struct DecodedFields {
    bool hasState = false;
    unsigned state = 0;
    bool hasUpdateKind = false;
    std::uint32_t updateKind = 0;
    bool hasItem = false;
    std::uint32_t item = 0;
    std::vector<std::int64_t> path;    ///< empty where the list is broken
    std::vector<std::int64_t> values;  ///< empty where the list is broken
};

DecodedFields decodeFields(const std::vector<zin_field>& fields);

/** Every field of @p msg, in order. */
std::vector<zin_field> fieldsOf(const zin_msg_tag* msg);

/** "0x1f". */
std::string hexText(std::uint32_t value);

/** "[10,11]". */
std::string listText(const std::vector<std::int64_t>& values);

/**
 * The names of a resource model's ids: an item's path and name are printed by name where the
 * model has every id of them. Empty: ids only.
 */
class MessageNames {
public:
    MessageNames() = default;
    explicit MessageNames(const com_valk::si::modular_protocol::ResourceModel& model);

    /** "engine/boiler" for the ids of @p path; empty when one is not in the model. */
    std::string path(const std::vector<std::int64_t>& path) const;
    /** The item's name; empty when the model has none for @p item. */
    std::string item(std::uint32_t item) const;

private:
    std::map<std::int64_t, std::string> mSegments;
    std::map<std::uint32_t, std::string> mItems;
};

/** Whom a message goes between. */
enum class Crossing { NOTIFICATION, REQUEST, REPLY };

/** "300.0" for a notification, "302 -> 300.0" for a request, "300.0 -> 302" for a reply. */
std::string addressText(Crossing crossing, std::uint16_t server, std::uint16_t instance,
                        std::uint16_t client);

/**
 * What a message says after its address: the command by its name (else in hexadecimal, and
 * every field as TAG=VALUE), its result where it is not 0 or @p withResult, and the engine
 * information's fields by name (marker, item, path and values, state).
 */
std::string messageWords(std::uint32_t command, std::uint32_t result, bool withResult,
                         const std::vector<zin_field>& fields, const MessageNames& names);

}  // namespace ei::programs

#endif
