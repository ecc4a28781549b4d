// The `inject` and `merge` subcommands of suite-runner.
#pragma once

namespace campaign {

// suite-runner inject KERNEL [options]: a campaign on the kernel's PowerPC
// deliverable. argv[0] is "inject".
int inject_command(int argc, char** argv);
// suite-runner merge FILE... [options]: the shards of one campaign as one.
int merge_command(int argc, char** argv);

}  // namespace campaign
