#pragma once

namespace bench {

// `put-probe [--branches 4,16,64] [--seconds S] [--rate HZ]`: how a hub could send the puts of one
// sample to N sinks, measured outside the middleware against the bench's own sink processes:
//   threads    one thread per sink, each woken for the sample and blocked in its put (as a hub with
//              one publisher thread per connector does)
//   sequential one thread, the N puts one after the other (as Flush connectors in the context do)
//   deferred   one thread, N requests in flight at once through the dynamic invocation interface
//              (send_deferred for all, then get_response for each)
//   oneway     one thread, each request sent without asking for a reply (send_oneway), so the
//              "p50/p99" is only the time to hand N requests to the kernel, not a delivery
// Prints, per mode and N, CPU time per put, context switches per sample, and the time from the
// sample's hand-over to the last put's return (p50/p99).
int runPutProbe(int argc, char** argv);

}  // namespace bench
