#pragma once
// Readers under src/limits and their neighbours name the shared HTTP client by these.

#include "base/http_get.hpp"

namespace tavrel::limits {
using tavrel::HttpGetFn;
using tavrel::HttpOptions;
using tavrel::HttpOutcome;
using tavrel::HttpReply;
using tavrel::http_get;
}  // namespace tavrel::limits
