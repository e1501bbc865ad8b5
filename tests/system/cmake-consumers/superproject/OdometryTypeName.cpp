// Prints the name of the odometry record's type code: proof that the superproject compiled and
// linked against Vantrel's headers and libraries from its own build.
#include <cstdio>

#include "idl/MyDataType.h"
#include "port/InPort.h"

int main() {
  CORBA::Any any;
  RTC::TimedOdometry record{};
  any <<= record;
  CORBA::TypeCode_var type = any.type();
  std::printf("%s\n", type->name());
  return 0;
}
