// The VelocityScaler component as a module: another manager's process loads it with
//   --set manager.modules=/path/to/libvelocity_scaler.so:VelocityScalerInit
// and the component then shares that process with the components already there.
#include "VelocityScaler.h"

// C linkage: the manager looks the function up by this plain name.
extern "C" void VelocityScalerInit(RTC::Manager* manager) { startVelocityScaler(manager); }
