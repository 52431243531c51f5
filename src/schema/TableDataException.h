// Errors of the schema and record layer.
#pragma once

#include "buffers/StoreException.h"

namespace apprepo {

// Misuse of a schema or a record buffer, and records that the schema cannot take.
class ETableDataException : public EStoreException {
 public:
  using EStoreException::EStoreException;
};

}  // namespace apprepo
