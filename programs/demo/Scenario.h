/**
 * @file
 * @brief Scenario: the steps that the demo plays, read from a small line format.
 *
 * One step a line; blank lines and lines whose first non-blank character is '#' are skipped.
 * A module is named by its server id or its description: 300 or LOR, 400 or WEF.
 *
 *     publish-initial 300                  marker, every item of the module's table, ready marker
 *     engine-state 300 3                   the module publishes an engine state (0..255)
 *     item 300 2 4 5                       publishes item 2 of the module's table with values 4 5
 *     item 300 engine/pump pressure 4      the same item named by resource path and item name
 *     start-configuration 300              the host's requests, through the module's client
 *     set-item 300 engine/pump pressure 7
 *     set-engine-state 300 5
 *     stop-configuration 300
 *     refuse 300 0x51                      the module's next reply carries this result
 *     disconnect                           the bus reports the connection lost
 *     expect 300 state 4                   the next thing the host hears from 300
 *     expect 300 item engine/pump pressure 7
 *     expect 300 disconnected
 *     expect-trace LOR: ERROR setInformationItem reply [51]
 *
 * An item given by a number is a table index (the module's `entry` lines of the model, counted
 * from 0); otherwise it is a path and an item name. Every number (a module id, a state, an index,
 * a value, a result) is decimal, or hexadecimal after 0x, with an optional '-', and must be in its
 * range: states 0 to 255, values signed 32-bit, results 1 to 0xffffffff (0 would refuse nothing).
 * An item line or an expected item has at most ITEM_VALUES_MAX values. Input words repeated in a
 * message are cut and escaped (see shown()).
 */
#ifndef EI_DEMO_SCENARIO_H
#define EI_DEMO_SCENARIO_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace ei::demo {

/** The most values of one item: the bus counts them in 16 bits. */
constexpr std::size_t ITEM_VALUES_MAX = 65535;

enum class StepKind {
    PublishInitial,
    EngineState,
    Item,
    StartConfiguration,
    StopConfiguration,
    SetEngineState,
    SetItem,
    Refuse,
    Disconnect,
    Expect,
    ExpectTrace
};

/** An item of a module: by its index in the module's table, or by path and item name. */
struct ItemRef {
    bool byIndex = false;
    std::size_t index = 0;
    std::string path;
    std::string name;
};

/** One line of a scenario, with what it needs; fields a kind does not use stay empty. */
struct Step {
    std::size_t line = 0;  ///< counted from 1 in its source
    std::string text;      ///< the line as written, without surrounding blanks
    StepKind kind = StepKind::Disconnect;
    std::uint16_t module = 0;  ///< 300 or 400; 0 for disconnect and expect-trace
    std::uint8_t state = 0;
    std::uint32_t result = 0;
    ItemRef item;
    std::vector<std::int32_t> values;
    /** Expect: the event as the host's log writes it; expect-trace: the trace message. */
    std::string expected;
};

struct Scenario {
    std::string source;  ///< file name, or a name of the built-in scenario, for messages
    std::vector<Step> steps;
};

/**
 * @brief Reads a scenario from @p in.
 * @return false with @p error set to "source:line: what" at the first bad line.
 */
bool parseScenario(std::istream& in, const std::string& source, Scenario& scenario,
                   std::string& error);

/** @brief "source:line: " of @p step, the head of every message about it. */
std::string where(const Scenario& scenario, const Step& step);

/** @brief The event texts that the host's log writes, also what `expect` compares with. */
std::string stateEvent(unsigned state);
std::string disconnectedEvent();
std::string itemEvent(const std::string& path, const std::string& name,
                      const std::vector<std::int32_t>& values);

}  // namespace ei::demo

#endif
