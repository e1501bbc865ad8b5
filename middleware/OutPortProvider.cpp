#include "middleware/OutPortProvider.h"

namespace RTC {

OutPortProvider::OutPortProvider() = default;

OutPortProvider::~OutPortProvider() = default;

}  // namespace RTC
