#pragma once

#include <string>

#include "SDOPackage.hh"
#include "middleware/base/Outcome.h"

namespace RTC {

// Whether a data port can take part in a connector with these properties: interface type
// "CORBA_Any", data-flow type "Push" or "Pull", and for Push a subscription type the publishers know
// (absent means "New") with its rate. Fails with one line that says what is wrong and what would
// do.
Outcome checkDataPortConnector(const SDOPackage::NVList& properties);

bool isPushConnector(const SDOPackage::NVList& properties);

}  // namespace RTC
