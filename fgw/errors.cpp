/*
 * Defines each queue-file error once, as the shared values that fgw/errors.h declares, so a caller
 * matches one with base::Is even when wrapped.
 */
#include "fgw/errors.h"

namespace fgw {

const base::Error ErrInvalidMaxCount = base::Error::New("invalid maxCount");
const base::Error ErrInvalidTTL = base::Error::New("invalid ttl");
const base::Error ErrInvalidName = base::Error::New("src, dst, method should not be empty or contain '.'");
const base::Error ErrPathNotAbsolute = base::Error::New("path should be absolute");
const base::Error ErrInvalidMessageSize = base::Error::New("invalid message size");

}  // namespace fgw
