#pragma once

namespace bench {

// The DDS hub the bench compares vantrel with: `dds-hub --domain D --branches N` reads the source's
// topic and writes every sample it takes to N branch topics, one writer each, from one thread that
// waits on a waitset. Prints "ready" once the source's writer and a reader on every branch are
// matched, and forwards until its standard input ends. Returns the exit status.
int runDdsHub(int argc, char** argv);

}  // namespace bench
