// What the throughput benchmarks drive: a host that asks its module process for items in
// batches and waits for each batch, over our transport or over raw NATS.
#ifndef EI_BENCH_PACED_HOST_H
#define EI_BENCH_PACED_HOST_H

#include <cstdint>
#include <string>

namespace ei::bench {

class PacedHost {
public:
    virtual ~PacedHost() = default;
    /**
     * @brief Asks for @p count items of @p valueCount values and waits (bounded) until every one
     * has come and every value was read; false with @p error otherwise.
     */
    virtual bool batch(std::uint32_t count, std::uint32_t valueCount, std::string& error) = 0;
    /**
     * @brief Waits (bounded) for @p count more items of @p valueCount values that another host of
     * the same module asked for; false with @p error when they do not all come, or read wrong.
     */
    virtual bool follow(std::uint32_t count, std::uint32_t valueCount, std::string& error) = 0;
};

}  // namespace ei::bench

#endif
