#pragma once

#include <string>

#include "SDOPackage.hh"
#include "middleware/base/Properties.h"

// Helpers over name-value lists, the carrier of port profile and connector properties.
//
// A list may hold several entries of one name; every lookup here (find_index, isString,
// isStringValue, toString, toProperties) takes the first, so appending a name again never changes
// what a reader sees. A null name or value passed in reads as "".
//
// Needs an initialised ORB: omniORB sets up its character code sets in ORB_init, and copying an
// any that holds a string before that crashes.
//
// None of these functions keeps a reference to its arguments. Not thread-safe on one list.
namespace NVUtil {

SDOPackage::NameValue newNV(const char* name, const char* value);
SDOPackage::NameValue newNV(const char* name, const CORBA::Any& value);

// Grow the list by one entry at the end.
void appendString(SDOPackage::NVList& list, const char* name, const char* value);
void appendAny(SDOPackage::NVList& list, const char* name, const CORBA::Any& value);

// Index of the first entry named `name`, or -1.
CORBA::Long find_index(const SDOPackage::NVList& list, const char* name);

// Whether the first entry named `name` holds a string.
bool isString(const SDOPackage::NVList& list, const char* name);
// Whether the first entry named `name` holds a string equal to `value` (case-sensitive).
bool isStringValue(const SDOPackage::NVList& list, const char* name, const char* value);
// The string held by the first entry named `name`; "" when there is none or it holds no string.
std::string toString(const SDOPackage::NVList& list, const char* name);

// Appends every entry of `from`, in order, at the end of `to`. `from` may be `to`.
void append(SDOPackage::NVList& to, const SDOPackage::NVList& from);

// Replaces the list's contents with one string entry per value in props.leaves(), in that order,
// named by the dotted key.
void copyFromProperties(SDOPackage::NVList& list, const RTC::Properties& props);
// A tree of the list's string entries, dotted names becoming paths; other entries are skipped.
RTC::Properties toProperties(const SDOPackage::NVList& list);

// One line for diagnostics: "name=value, name=<kind name>, ...". Strings are shown as they are;
// other values by their type: "<long>", "<objref InPortAny>", "<struct Time>", "<null>".
std::string describe(const SDOPackage::NVList& list);

}  // namespace NVUtil
