// The roles in which the NATS benchmark starts copies of itself: `PROGRAM --role NAME ROOT`.
#ifndef EI_BENCH_ROLES_H
#define EI_BENCH_ROLES_H

namespace ei::bench {

/**
 * Runs the role that @p arguments name (the words after `--role`), talking to its parent on
 * standard input and output, with ZIN_BUS_ROOT set to the root it is given first:
 *
 * | role         | what it is                                                            |
 * |--------------|-----------------------------------------------------------------------|
 * | `module`     | the module process over our bus (runOursModule)                        |
 * | `raw-module` | the raw module process (runRawModule), each publication sent at once  |
 * | `raw-batched-module` | the same with libnats's batching (SendAsap off)               |
 * | `raw-republishing-module` | the same, publishing the item before each reply      |
 * | `host-ours`  | a host process over our bus, running the batches its parent asks for  |
 * | `host-raw`   | the same over raw NATS                                                |
 *
 * A host process says "ready", then answers each line `batch COUNT VALUES` with `done` once it
 * heard all of it, or `error WHAT`. Returns the exit status: 0, 1 when the role failed, 2 for
 * arguments that name no role.
 */
int runRole(int count, char** arguments);

}  // namespace ei::bench

#endif
