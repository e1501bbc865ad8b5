// A component source of the first SDK: its flat header paths still compile.
#include "middleware/base/Log.h"
#include "middleware/base/Outcome.h"
#include "middleware/base/Properties.h"
#include "middleware/component/DataFlowComponentBase.h"
#include "middleware/component/RTObject.h"
#include "middleware/config/ConfigAdmin.h"
#include "middleware/config/ConfigBase.h"
#include "middleware/manager/Manager.h"

RTC::Outcome firstSdkPathsCompile() { return RTC::Outcome::success(); }
