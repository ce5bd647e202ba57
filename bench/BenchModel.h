// The model, items and messages that the benchmarks share.
#ifndef EI_BENCH_BENCH_MODEL_H
#define EI_BENCH_BENCH_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resource_model/ResourceModel.h"
#include "zin/zin_bus.h"

namespace ei::bench {

/** Segment ids of the path engine/boiler/pump below the module's root. */
inline const std::vector<std::uint16_t> PATH_IDS{10, 11, 12};
constexpr std::size_t PATH_ID_COUNT = 3;
/** The item "temperature". */
constexpr std::uint32_t ITEM_ID = 5;

/**
 * The benchmarks' model: the root segments, engine/boiler/pump, and one item "temperature" at
 * engine/boiler/pump on each module. Loads it into the translator as well.
 */
com_valk::si::modular_protocol::ResourceModel loadBenchModel();

/** Values 1 ... count. */
std::vector<std::int32_t> valuesOf(std::size_t count);

/**
 * An information item as a module publishes it: item id, the id list, the value list, stamped
 * with @p serverId as its source. The caller releases it.
 */
zin_msg_tag* makeItemMessage(std::uint16_t serverId, const std::vector<std::int32_t>& values);
/** The same fields under another command: @p command EI_SET_INFORMATION_ITEM is the request. */
zin_msg_tag* makeItemMessage(std::uint16_t serverId, const std::vector<std::int32_t>& values,
                             std::uint32_t command);

/** An engine-state notification of module @p serverId. The caller releases it. */
zin_msg_tag* makeStateMessage(std::uint16_t serverId, std::uint8_t state);

/**
 * The bytes that an item with @p valueCount values carries: four per field (item id, two counts,
 * the ids, the values). 8 values make 56 bytes, 250 values 1024: the peers send as many.
 */
constexpr std::size_t payloadBytes(std::size_t valueCount) {
    return 4 * (3 + PATH_ID_COUNT + valueCount);
}

}  // namespace ei::bench

#endif
