// The schema's side of validation and of keeping the field indexes up to date.
#include "schema/TableSchema.h"

namespace apprepo {

// Runs each field's rules over a checked record until one reports an error, and hands checked
// records to the ordered index of each indexed field.
RawText TTableSchema::ValidateRecord(const uint8_t* data, uint32_t length, int32_t position) {
  // ValidateField gets a bare pointer without a length, so a value running past the end has to be
  // caught here.
  CheckRecord(data, length);
  for (const auto& field : FieldList) {
    if (field->ValidatorList.empty()) continue;
    RawText error = field->ValidateField(data, position);
    if (!error.empty()) return error;
  }
  return RawText();
}

void TTableSchema::UpdateIndexes(int32_t oldPosition, int32_t newPosition, const uint8_t* recordA,
                                 uint32_t lengthA, const uint8_t* recordB, uint32_t lengthB) {
  if (recordA != nullptr) CheckRecord(recordA, lengthA);
  if (recordB != nullptr) CheckRecord(recordB, lengthB);
  for (const auto& field : FieldList) {
    if ((field->Options & FieldIndexed) != 0) {
      field->OrderedIndexUpdate(oldPosition, newPosition, recordA, recordB);
    }
  }
}

}  // namespace apprepo
