#pragma once
// The usage-limits worker's requests go through the shared HTTP client.

#include "base/http_client.hpp"

namespace tavrel::limits {
using tavrel::HttpGetFn;
using tavrel::HttpOptions;
using tavrel::HttpOutcome;
using tavrel::HttpReply;
using tavrel::http_get;
}  // namespace tavrel::limits
