// The error identities of the queue file library. Each is one shared value, so callers test
// for it with base::Is, also when it is wrapped inside another error.
#pragma once

#include "base/error.h"

namespace fgw {

extern const base::Error ErrInvalidMaxCount;     // a header's maxCount above 1000
extern const base::Error ErrInvalidTTL;          // a time to live too long, or an outdate time too far ahead
extern const base::Error ErrInvalidName;         // a queue-file name, or a part of one, that is malformed
extern const base::Error ErrPathNotAbsolute;     // a queue directory that is not absolute
extern const base::Error ErrInvalidMessageSize;  // a payload above MaxDataSize

}  // namespace fgw
