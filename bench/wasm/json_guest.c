// The guest of the benchmark: counts the values of a JSON text.
#include "../../platform/wasm/tests/fixtures/guest.h"
#include "json_count.h"

EXPORT("count") uint32_t count(const char* text, size_t len) { return json_count(text, len); }
