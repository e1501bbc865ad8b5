#pragma once

#include <cstdint>

#include "Statistics.hh"

namespace vantrel::tools {

// The q-quantile (0 < q <= 1) of a histogram's bucket list (the middleware's fixed buckets, as
// get_statistics gives them or as the difference of two snapshots), placed within its bucket as if
// the bucket's values were spread evenly between its bounds, and capped at `maxNs`. The bucket-top
// percentiles the middleware reports make two branches whose latencies differ by less than a bucket
// read the same; this one tells them apart and is never more than one bucket width off. 0 for an
// empty list.
double interpolatedPercentileNs(const RTC::HistogramBucketList& buckets, double q, std::uint64_t maxNs);

}  // namespace vantrel::tools
