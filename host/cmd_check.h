// "hvtel check FILE...": compiles script files as line 0 would and prints
// their compile messages. A child script (RunHvs) checks on its own like any
// script; "--parent PARENT" compiles the files as child scripts of PARENT
// with its environment shared (SetRunHvsEnvt(1)), so that they may use its
// variables.
#pragma once

namespace hv {

// args: the arguments after "check". Exit status: 0 when every file compiled,
// 1 when one has errors, 2 for a usage error.
int RunCheckCommand(int argc, char** argv);

}  // namespace hv
