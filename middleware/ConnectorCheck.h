#pragma once

#include <string>

#include "SDOPackage.hh"

namespace RTC {

// Whether a data port can take part in a connector with these properties: interface type
// "CORBA_Any", data-flow type "Push" or "Pull", and for Push a subscription type the publishers know
// (absent means "New") with its rate. Empty when usable, else one line that says what is wrong and
// what would do.
std::string checkDataPortConnector(const SDOPackage::NVList& properties);

bool isPushConnector(const SDOPackage::NVList& properties);

}  // namespace RTC
