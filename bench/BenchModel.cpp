/*
 * Builds the benchmarks' fixed inputs: a small resource model parsed from text, value lists
 * counting up from 1, and messages assembled field by field. The item messages take their ids from
 * PATH_IDS and ITEM_ID, so these have to agree with the numbers in the model text.
 */
#include "BenchModel.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "ei/EICodes.h"
#include "resource_model/ResourceModelZINTranslator.h"
#include "zin/zin_msg_ext.h"

namespace ei::bench {

using com_valk::si::modular_protocol::ResourceModel;
using com_valk::si::modular_protocol::ResourceModelZINTranslator;
using namespace com_valk::si::ruv;  // the protocol's codes and tags

ResourceModel loadBenchModel() {
    std::istringstream in(
        "segment 1 LOR\n"
        "segment 2 WEF\n"
        "segment 10 engine\n"
        "segment 11 boiler\n"
        "segment 12 pump\n"
        "item 5 temperature\n"
        "entry LOR engine/boiler/pump temperature 0\n"
        "entry WEF engine/boiler/pump temperature 0\n");
    ResourceModel model;
    std::string error;
    if (!ResourceModel::parse(in, model, error)) {
        // The model is this file's own text: a parse error is a bug here, not a result.
        std::fprintf(stderr, "bench model: %s\n", error.c_str());
        std::abort();
    }
    // A static call, so the loaded model is not tied to the returned object; BusHost, for one,
    // unloads it in its destructor.
    ResourceModelZINTranslator::load(model);
    return model;
}

std::vector<std::int32_t> valuesOf(std::size_t count) {
    std::vector<std::int32_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = static_cast<std::int32_t>(i + 1);
    }
    return values;
}

zin_msg_tag* makeItemMessage(std::uint16_t serverId, const std::vector<std::int32_t>& values) {
    return makeItemMessage(serverId, values, EI_ALL_INFORMATION_DATA);
}

zin_msg_tag* makeItemMessage(std::uint16_t serverId, const std::vector<std::int32_t>& values,
                             std::uint32_t command) {
    zin_msg_tag* msg = nullptr;
    zin_msg_create(&msg, command);
    // One slot per field: the 3 are the item id and the two counts. With three path ids and 8
    // values that makes 14.
    zin_msg_reserve(msg, static_cast<std::uint32_t>(3 + PATH_IDS.size() + values.size()));
    zin_msg_add_udword(msg, ITEM_ID, EI_TAG_ITEM_ID);
    zin_msg_add_uword(msg, static_cast<std::uint16_t>(PATH_IDS.size()), EI_TAG_MRI_ID_COUNT);
    for (std::uint32_t i = 0; i < PATH_IDS.size(); ++i) {
        // Each id gets its own tag, the base plus its position, so the order of PATH_IDS is kept:
        // 10 at base, 11 at base + 1, 12 at base + 2.
        zin_msg_add_uword(msg, PATH_IDS[i], EI_TAG_MRI_ID_BASE + i);
    }
    // The count is sent as 16 bits, so a list may hold at most 65535 values.
    zin_msg_add_uword(msg, static_cast<std::uint16_t>(values.size()), EI_TAG_VALUE_COUNT);
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        zin_msg_add_dword(msg, values[i], EI_TAG_VALUE_BASE + i);
    }
    zin_msg_set_source(msg, serverId, 0);
    return msg;
}

zin_msg_tag* makeStateMessage(std::uint16_t serverId, std::uint8_t state) {
    zin_msg_tag* msg = nullptr;
    zin_msg_create(&msg, EI_ENGINE_STATE_DATA);
    zin_msg_add_ubyte(msg, state, EI_TAG_ENGINE_STATE);
    zin_msg_set_source(msg, serverId, 0);
    return msg;
}

}  // namespace ei::bench
