#pragma once

namespace vantrel::tools {

// omniORB makes each interface's nil reference on its first use, behind a check of a plain pointer
// that is not safe between threads. Call this in the thread that starts workers which make or read
// references (components, ports, directories), before it starts them. Idempotent.
void prepareNilReferences();

}  // namespace vantrel::tools
