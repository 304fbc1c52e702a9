#pragma once

// Allocation-free timestamp texts for the printers, equal to util/time.hpp's Format*
// functions.

#include <string>

#include "util/time.hpp"

namespace zil::output {

// RFC 3339 with the fraction when non-zero, trailing zeros removed ("2024-03-05T14:07:09.5+01:00");
// the zero time as 0001-01-01T00:00:00Z.
void AppendRFC3339Nano(std::string& out, const Time& t);
// "2024-03-05 14:07:09" in the time's own zone.
void AppendDateTime(std::string& out, const Time& t);
// "2024-03-05" in the time's own zone.
void AppendDate(std::string& out, const Time& t);

}  // namespace zil::output
