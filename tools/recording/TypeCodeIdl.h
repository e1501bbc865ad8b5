#pragma once

#include <string>

#include <omniORB4/CORBA.h>

namespace vantrel::tools {

// A type code with its typedefs looked through.
CORBA::TypeCode_var unaliased(CORBA::TypeCode_ptr type);

// The scoped IDL name of a named type ("RTC::TimedVelocity"), from its repository id; its bare
// name when the id is not of the IDL: form.
std::string scopedTypeName(CORBA::TypeCode_ptr type);

// One self-contained IDL text that defines `type` (a struct) and every named type it uses, each
// before its first use, in the modules their repository ids give; no preprocessor lines. What a
// recording's schema holds, so that a reader that knows nothing of us decodes the messages.
//
// Throws std::invalid_argument naming the member whose type a sample text cannot carry (unions,
// anys, object references, value types, fixed-point) or when `type` is not a struct.
std::string idlOfTypeCode(CORBA::TypeCode_ptr type);

}  // namespace vantrel::tools
