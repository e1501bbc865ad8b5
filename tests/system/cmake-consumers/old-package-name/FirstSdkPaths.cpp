// A component source of the first SDK: its flat header paths still compile.
#include "middleware/ConfigAdmin.h"
#include "middleware/ConfigBase.h"
#include "middleware/DataFlowComponentBase.h"
#include "middleware/Log.h"
#include "middleware/Manager.h"
#include "middleware/Outcome.h"
#include "middleware/Properties.h"
#include "middleware/RTObject.h"

RTC::Outcome firstSdkPathsCompile() { return RTC::Outcome::success(); }
