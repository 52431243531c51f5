#include "bigtable/DecodedIndexCache.h"

namespace apprepo {

void DropDecodedIndexes() {}

}  // namespace apprepo
