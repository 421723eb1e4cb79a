// The same reader compiled for the host, as the reference.
#include "json_count.h"

uint32_t bench_json_count_native(const char* text, size_t len) { return json_count(text, len); }
