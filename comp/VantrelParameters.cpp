// How tools present the hub's configuration parameter (mwctl config describe), kept apart from the
// profile, which stays as tabled.
#include "middleware/config/ParameterDescriptions.h"

namespace {

// Any count that converts is accepted: a negative one makes the next activation fail into ERROR, so
// it is usable only from 0 on.
const char* const vantrelParameterDescriptions[] = {
    "BranchNum.type",
    "int32",
    "BranchNum.default",
    "4",
    "BranchNum.usable",
    "0..",
    "BranchNum.outside",
    "the next activation fails into ERROR",
    "BranchNum.description",
    "number of out-ports OdometryOut0 .. OdometryOut{N-1}, made at each activation",
    // Lets a failed activation name BranchNum and component.max_ports when the count is beyond it.
    "BranchNum.counts",
    "ports",
    "",
};

// Before main: the manager creates the hub from the module initialisation, long after.
[[maybe_unused]] const bool described = RTC::describeParameters("Vantrel", vantrelParameterDescriptions);

}  // namespace
