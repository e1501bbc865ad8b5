/*
 * Sorts the exception in flight into what the remote caller sees as it is and what is only logged.
 */
#include "middleware/orb/ServantBoundary.h"

#include <exception>
#include <new>
#include <string>

#include "middleware/base/Log.h"

namespace RTC {

void reportServantFailure(const char* operation) {
  const std::string name = operation != nullptr ? operation : "an operation";
  try {
    // Rethrows the exception being handled to sort it by type; with none active, this would end
    // the process.
    throw;
  } catch (const CORBA::Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw CORBA::NO_MEMORY();
  } catch (const std::exception& e) {
    logLine(name + " failed inside this process: " + e.what());
  } catch (...) {
    logLine(name + " failed inside this process with an exception of unknown type");
  }
}

}  // namespace RTC
