// Process attributes of the background copy and the one way it is started: fork, drop to the
// configured identity in the child, exec. A refused identity change or a failed exec comes back
// to the parent as an error through a close-on-exec pipe, and the failed child is reaped, so no
// copy ever runs under the wrong identity.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

namespace fg {

struct ProcAttr {
    std::vector<std::string> argv;  // argv[0] is also the file executed
    uint32_t uid = 0;
    uint32_t gid = 0;
    bool clearGroups = false;       // empty the supplementary group list (superuser only)
};

// The options the background copy is started with besides --daemon and --config.
struct CopyFlags {
    bool mono = false;
    bool showPid = false;
};

// The copy's command line (EXE --daemon --config CONFIGFILE [--mono] [--show-pid]) and identity;
// the supplementary groups are cleared when this process runs with effective user id 0.
ProcAttr buildProcAttr(const std::string& exe, const std::string& configFile, uint32_t uid,
                       uint32_t gid, const CopyFlags& flags);

// Starts ATTR with this process's environment, working directory, process group and standard
// streams, and no other descriptor. Gives the child's pid once exec succeeded; on any failure
// the child has been reaped and the error names the step ("setuid: operation not permitted").
Result<pid_t> spawnProcess(const ProcAttr& attr);

// Starts the background copy of the program (EXE) with the hand-off file CONFIGFILE under UID:GID.
Status startDaemonCopy(const std::string& exe, const std::string& configFile, uint32_t uid,
                       uint32_t gid, const CopyFlags& flags);

}  // namespace fg
